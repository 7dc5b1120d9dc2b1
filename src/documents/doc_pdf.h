// The invoice and offer PDF: letterhead with logos, address, reference rows, positions table,
// totals, closing texts and the QR bill.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/doc_model.h"
#include "documents/pdf_writer.h"
#include "platform/error.h"

namespace documents {

// With `trace`, what was drawn is recorded there (for checking the layout).
Result<std::string> renderDocPDF(const Doc& doc, std::vector<PdfWriter::Mark>* trace = nullptr);
// Several documents in one PDF, each from a new page with its own page count and payment part.
Result<std::string> renderDocsPDF(const std::vector<Doc>& docs, std::string_view title,
                                  std::vector<PdfWriter::Mark>* trace = nullptr);
// Places an image with top edge y and height h; x is the left edge, or the right edge when
// rightAligned. Returns the width used (0 when the image size cannot be read).
double drawLogo(PdfWriter& pdf, std::string_view bytes, std::string_view type, double x, double y, double h,
                bool rightAligned);
// The positions table's head in the document's language; y moves below it.
void drawTableHead(PdfWriter& pdf, double& y, std::string_view lang);

// A payment reminder for an invoice: the invoice's letterhead and references, the account of
// total, payments, open amount and fees, and the payment part over what is to be paid.
struct ReminderLetter {
  Doc doc;  // the invoice's document: recipient, number, date, bill with its reference
  std::string title, date, due, text, feeLabel;
  double invoiceTotal = 0, open = 0, fees = 0, amount = 0;
  std::vector<std::pair<std::string, double>> payments;  // date, amount
};
Result<std::string> renderReminderPDF(const ReminderLetter& r, std::vector<PdfWriter::Mark>* trace = nullptr);
// "inline; filename*=UTF-8''<name percent-encoded>"
std::string inlineDisposition(const std::string& fileName);
}  // namespace documents
