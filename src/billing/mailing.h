// Documents by mail: the draft a mail starts from (the customer's address, subject and text in the
// customer's language from the templates in the settings, the PDF under its download name) and the
// record an invoice or offer keeps of each mail sent.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/mail.h"
#include "store/model.h"

namespace billing {
enum class MailKind { Invoice, Reminder, Offer };

// The setting of a template: "mail_invoice_subject", "mail_reminder_text_fr", …
std::string mailTemplateKey(MailKind k, bool subject, std::string_view lang);
// The template as the settings hold it, else the language's own.
std::string mailTemplate(const Data& d, MailKind k, bool subject, std::string_view lang);
// The language's own template, whatever the settings hold.
std::string defaultMailTemplate(MailKind k, bool subject, std::string_view lang);
// {nummer}, {betrag}, {faellig}, {firma} and {stufe} (a reminder's title: "Mahnung", …) filled in.
std::string fillMail(std::string_view text, const std::string& number, const std::string& amount, const std::string& due,
                     const std::string& company, const std::string& stage = "");

struct MailDraft {
  std::string to;  // the customer's address, may be empty
  std::string subject, text;
  mail::Attachment attachment;
};
// The draft for an invoice (`level` 0) or one of its reminders (its level); none for an unknown
// invoice or reminder, or when the PDF cannot be made.
Result<MailDraft> invoiceMail(const std::filesystem::path& dataDir, const Data& d, int64_t id, int64_t level);
Result<MailDraft> offerMail(const std::filesystem::path& dataDir, const Data& d, int64_t id);

// Keeps the record of a mail that went out; an invoice counts as sent from then on.
Status recordInvoiceMail(Data& d, int64_t id, const SentMail& m);
Status recordOfferMail(Data& d, int64_t id, const SentMail& m);
}  // namespace billing
