// The printable document (invoice or offer) with its lines, totals, addresses and QR bill.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "documents/logos.h"
#include "documents/qrbill.h"
#include "store/format.h"
#include "store/model.h"
#include "store/money.h"

namespace documents {

struct DocLine {
  std::string Date, Text, Unit;
  double Qty = 0, Rate = 0, Amount = 0;
  bool MinHint = false;
  bool Heading = false;  // a line of text only (a rental's description above its positions)
};

enum class DocKind { Invoice, Offer };

// The business as a document's head prints it, taken from the settings when the document is made.
struct Letterhead {
  std::string Name;           // the company's name, else the owner's
  std::string Owner;          // the owner under a company's name; "" when Name is the owner's
  std::string Street, Place;  // "Hofweg 12", "3000 Bern"
  std::string Phone, Email, Website;
};
Letterhead letterheadOf(const Data& d);
// The sender an invoice keeps from the day it is issued, and back.
InvoiceSender keptSender(const Letterhead& h);
Letterhead letterheadOf(const InvoiceSender& s);

// A finished document: everything the PDF and Word renderers print is in it (texts in its
// language, totals, bill, sender, date format and logos); they read neither the data nor the
// settings.

struct Doc {
  DocKind Kind = DocKind::Invoice;
  std::string Lang = "de";  // the recipient's language (see docs/words.h)
  std::string DocTitle, DocNumber, DocDate, Until, CustomerNo;
  std::vector<std::string> RecipientLines;
  std::string DocIntro;
  std::vector<DocLine> Lines;
  std::string DocNotes, Footer;
  std::optional<QRBill> QR;
  money::Totals Sum;  // subtotal, VAT, rounding and total as the document shows them
  std::string VatNo;  // the business's VAT number as the document names it, "" for none
  Letterhead Head;
  fmtx::DateFormat Dates = fmtx::DateFormat::DotLong;
  DocLogos Logos;  // none unless the maker hands them in (see documentLogos)
  std::string Stamp;  // a mark printed on top of every page ("STORNIERT am 17.12.2026"), "" for none
  bool Credit = false;  // a credit note: the business owes the recipient the total
};

// The document's word for what it is: "Rechnung", "Gutschrift" (a negative total), "Offerte",
// in its language.
std::string docWord(const Doc& doc);

Doc invoiceDoc(const Data& d, const Invoice& inv, DocLogos logos = {});
// The references an invoice's payment part carries: the QR reference (with a QR-IBAN) and the
// creditor reference (with an ordinary IBAN); payments are matched by either.
struct InvoiceReferences {
  std::string qrr, scor;
};
InvoiceReferences invoiceReferences(const Invoice& inv);
// The invoice's data for the payer's software, Swico syntax S1: "//S1/10/<number>/11/<yymmdd>",
// with VAT "/30/<UID digits>/32/<rate>:<net>;…" (tax-free lines at rate 0), and "/40/0:<days>"
// when the days to pay are known (not below 0).
std::string billingInformation(const Invoice& inv, const money::Totals& t, std::string_view vatNo, int paymentDays);
Doc offerDoc(const Data& d, const Offer& o, DocLogos logos = {});
// Finishes a document put together from its lines (the logo preview): its totals under the
// settings in force, the VAT number as printed, the sender and the date format.
void finishFromLines(Doc& doc, const Data& d);
// The lines a document's totals show: "Zwischentotal", VAT, rounding (each only when it is
// not plain from the total) and, last, "Total CHF"; the same on pages, PDF and Word, in the
// document's language.
struct TotalLine {
  std::string label, amount;
  bool total = false;
};
std::vector<TotalLine> totalLines(const money::Totals& t, std::string_view lang = "de");
// The language of the documents a customer gets ("de" for none).
std::string customerLanguage(const Customer* c);
// The closing text of an invoice ("invoice_footer") or offer ("offer_footer") in a language:
// the setting of that language; a language whose setting is missing (older data) gets the
// text a new data set starts with.
std::string footerText(const Data& d, std::string_view base, std::string_view lang);
// "Rechnung" / "Facture" / … for an invoice, "Offerte" / "Offre" / … for an offer.
std::string kindWord(DocKind kind, std::string_view lang);
// An invoice's title as its document prints it: the program's own titles ("Rechnung",
// "Jahresrechnung 2026") in the language, a title the user typed as it stands.
std::string invoiceTitle(const std::string& title, std::string_view lang);
std::vector<std::string> recipientLines(const Customer* c);
// The non-empty lines of a typed address, each trimmed (CR LF line ends too).
std::vector<std::string> addressLines(const std::string& text);
// The last line of a free address, "[XX-]code town": its postal code, town and country (from
// the prefix, else CH) into `a`. False when it holds no postal code.
bool parsePlace(const std::string& line, QRAddress& a);
// The payer of the bill: from the free address lines (the last one "[XX-]code town") or the
// customer's fields; none when name, postal code or town is missing.
std::optional<QRAddress> debtorOf(const Customer* c);
// The document's bill with its total as amount; none when the document has no bill or the bill
// cannot be paid (then `why` tells the reason: sender incomplete, credit note, amount too high).
std::optional<QRBill> payableBill(const Doc& doc, std::string* why = nullptr);
// The same over another amount (what a reminder asks for).
std::optional<QRBill> payableBill(const Doc& doc, double amount, std::string* why = nullptr);
std::string senderName(const Data& d);
QRAddress creditorOf(const Data& d);
// "Rechnung_2025-0003_Hans_Müller__Co" (without ".pdf"); the kind is the document's own word in
// its language ("Facture_…", "Gutschrift_…").
std::string pdfFileName(const std::string& kind, const std::string& number, const std::string& name);
// The recipient label of an offer: customer name, first line of the free address, or "–".
std::string offerWho(const Data& d, const Offer& o);
}  // namespace documents
