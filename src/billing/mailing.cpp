#include "billing/mailing.h"

#include <algorithm>

#include "billing/archive.h"

#include "billing/offers.h"
#include "billing/payments.h"
#include "documents/doc_model.h"
#include "documents/doc_pdf.h"
#include "documents/words.h"
#include "store/format.h"
#include "store/money.h"

namespace billing {
namespace {
documents::Word wordOf(MailKind k, bool subject) {
  switch (k) {
    case MailKind::Invoice: return subject ? documents::Word::MailInvoiceSubject : documents::Word::MailInvoiceText;
    case MailKind::Reminder: return subject ? documents::Word::MailReminderSubject : documents::Word::MailReminderText;
    case MailKind::Offer: return subject ? documents::Word::MailOfferSubject : documents::Word::MailOfferText;
  }
  return documents::Word::MailInvoiceSubject;
}

MailDraft draft(const Data& d, MailKind k, std::string_view lang, const std::string& to, const std::string& number,
                double amount, const std::string& due, const std::string& stage = "") {
  auto df = fmtx::dateFormat(d.Setting("date_format"));
  std::string company = documents::senderName(d);
  MailDraft m;
  m.to = to;
  m.subject = fillMail(mailTemplate(d, k, true, lang), number, fmtx::chf(amount), fmtx::date(due, df), company, stage);
  m.text = fillMail(mailTemplate(d, k, false, lang), number, fmtx::chf(amount), fmtx::date(due, df), company, stage);
  return m;
}
}  // namespace

std::string mailTemplateKey(MailKind k, bool subject, std::string_view lang) {
  std::string base = k == MailKind::Invoice ? "mail_invoice" : k == MailKind::Reminder ? "mail_reminder" : "mail_offer";
  return documents::footerKey(base + (subject ? "_subject" : "_text"), documents::documentLanguage(lang));
}

std::string defaultMailTemplate(MailKind k, bool subject, std::string_view lang) {
  return std::string(documents::word(documents::documentLanguage(lang), wordOf(k, subject)));
}

std::string mailTemplate(const Data& d, MailKind k, bool subject, std::string_view lang) {
  // Earlier versions stored the templates on every save of the mail settings, and their reminder subject named
  // every stage "Zahlungserinnerung"; such a stored default is read as today's default.
  static constexpr std::string_view kEarlierReminderSubjects[] = {
      "Zahlungserinnerung zur Rechnung {nummer} von {firma}", "Rappel concernant la facture {nummer} de {firma}",
      "Sollecito per la fattura {nummer} di {firma}", "Reminder for invoice {nummer} from {firma}"};
  std::string key = mailTemplateKey(k, subject, lang);
  if (d.settings.find(key) != d.settings.end()) {
    std::string stored = d.Setting(key);
    bool earlierDefault = k == MailKind::Reminder && subject &&
                          std::ranges::find(kEarlierReminderSubjects, stored) != std::end(kEarlierReminderSubjects);
    if (!earlierDefault) return stored;
  }
  return defaultMailTemplate(k, subject, lang);
}

std::string fillMail(std::string_view text, const std::string& number, const std::string& amount, const std::string& due,
                     const std::string& company, const std::string& stage) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool done = false;
    for (auto [name, value] : {std::pair<std::string_view, const std::string*>{"{nummer}", &number},
                               {"{betrag}", &amount}, {"{faellig}", &due}, {"{firma}", &company},
                               {"{stufe}", &stage}})
      if (text.substr(i).starts_with(name)) {
        out += *value;
        i += name.size();
        done = true;
        break;
      }
    if (!done) out += text[i++];
  }
  return out;
}

Result<MailDraft> invoiceMail(const std::filesystem::path& dataDir, const Data& d, int64_t id, int64_t level) {
  const Invoice* inv = d.Invoice(id);
  if (!inv) return fail("Diese Rechnung gibt es nicht.");
  const Customer* c = d.Customer(inv->customer_id);
  std::string to = c ? c->email : "";
  std::string lang = documents::customerLanguage(c);
  if (level == 0) {
    documents::Doc doc = documents::invoiceDoc(d, *inv);
    auto pdf = invoicePDF(dataDir, d, *inv);
    if (!pdf) return std::unexpected(pdf.error());
    MailDraft m = draft(d, MailKind::Invoice, lang, to, inv->number, money::chf(doc.Sum.total), inv->due_date);
    m.attachment = {invoiceFileName(d, *inv), "application/pdf", std::move(*pdf)};
    return m;
  }
  const Reminder* reminder = nullptr;
  for (auto& rem : inv->reminders)
    if (rem.level == level) reminder = &rem;
  if (!reminder) return fail("Diese Mahnstufe gibt es zu dieser Rechnung nicht.");
  documents::ReminderLetter letter = reminderLetter(d, *inv, *reminder, documents::documentLogos(dataDir, false));
  auto pdf = reminderPDF(dataDir, d, *inv, *reminder);
  if (!pdf) return std::unexpected(pdf.error());
  MailDraft m = draft(d, MailKind::Reminder, lang, to, inv->number, letter.amount, reminder->due_date,
                      reminderTitle(level, documents::documentLanguage(lang)));
  m.attachment = {reminderFileName(d, *inv, level), "application/pdf", std::move(*pdf)};
  return m;
}

Result<MailDraft> offerMail(const std::filesystem::path& dataDir, const Data& d, int64_t id) {
  const Offer* o = findOffer(d, id);
  if (!o) return fail("Diese Offerte gibt es nicht.");
  const Customer* c = d.Customer(o->customer_id);
  documents::Doc doc = documents::offerDoc(d, *o, documents::documentLogos(dataDir, true));
  auto pdf = documents::renderDocPDF(doc);
  if (!pdf) return fail("PDF konnte nicht erstellt werden: " + pdf.error().msg);
  MailDraft m = draft(d, MailKind::Offer, doc.Lang, c ? c->email : "", o->number, money::chf(doc.Sum.total), o->valid_until);
  m.attachment = {documents::pdfFileName("Offerte", o->number, documents::offerWho(d, *o)) + ".pdf", "application/pdf", std::move(*pdf)};
  return m;
}

Status recordInvoiceMail(Data& d, int64_t id, const SentMail& m) {
  Invoice* inv = d.Invoice(id);
  if (!inv) return fail("Diese Rechnung gibt es nicht.");
  inv->mails.push_back(m);
  inv->sent = true;
  return {};
}

Status recordOfferMail(Data& d, int64_t id, const SentMail& m) {
  Offer* o = findOffer(d, id);
  if (!o) return fail("Diese Offerte gibt es nicht.");
  o->mails.push_back(m);
  return {};
}
}  // namespace billing
