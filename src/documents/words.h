// The words of the documents (invoice, offer, reminder, their Word files and the QR payment
// part) in the languages customers get them in. Each language is one table in words.cpp; a
// language is added by adding its table and its line in the list of languages. The program's
// own pages stay German.
#pragma once
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace documents {
enum class Word {
  // titles
  Invoice, Offer, Cancelled, Reminder1, Reminder2, Reminder3,
  // a document whose total is negative, its closing text, and the mark on a cancelled one ({1} date)
  CreditNote, CreditNoteFooter, CancelledOn,
  YearInvoice,  // {1} the year
  // the reference rows under the title
  InvoiceNumber, InvoiceDate, OfferNumber, Date, PayableUntil, ValidUntil, CustomerNo,
  // the positions table
  ColDate, ColText, ColQty, ColUnit, ColRate, ColAmount, MinimumRent,
  // a labour position without a text of its own
  LabourHours,
  // totals: {1} rate, {2} amount (NoVatOn: {1} amount)
  Subtotal, VatAt, VatAtOn, NoVatOn, Rounding, Total,
  // letterhead and later pages: {1} page, {2} pages
  Phone, VatNoSuffix, PageOf,
  // the closing texts a new data set starts with (the settings hold them per language)
  InvoiceFooter, OfferFooter,
  // the reminder: {1} the new due date; {1} number, {2} date
  ReminderText1, ReminderText2, ReminderText3, InvoiceOf, PaymentOf, OpenAmount, ReminderFee, ReminderFees, ToPay,
  // the QR bill's receipt and payment part, as the bill's guidelines word them
  Receipt, PaymentPart, AccountPayableTo, Reference, AdditionalInformation, PayableBy, PayableByNameAddress,
  Currency, Amount, AcceptancePoint, SeparateBeforePaying,
  // the Word file's payment lines
  PayableTo, Note,
  // the mails that carry the documents (the settings hold them per language); the places are
  // named as the owner writes them: {nummer}, {betrag}, {faellig}, {firma}
  MailInvoiceSubject, MailInvoiceText, MailReminderSubject, MailReminderText, MailOfferSubject, MailOfferText,
  Count  // not a word: the number of words
};

struct Language {
  std::string_view code, name;  // "fr", "Français"
};
// The languages documents are made in, German first.
std::span<const Language> languages();
bool languageKnown(std::string_view code);
// The language a document is made in: the code when known, German for an empty or unknown one.
std::string_view documentLanguage(std::string_view code);

// The word in the language (German for a word the language lacks, which a test finds).
std::string_view word(std::string_view lang, Word w);
// Whether the language's own table has the word.
bool hasWord(std::string_view lang, Word w);
// The word with its places "{1}", "{2}", … filled in order.
std::string word(std::string_view lang, Word w, std::initializer_list<std::string_view> values);
// The setting that holds a closing text in a language: "invoice_footer" for German,
// "invoice_footer_fr" for French (base is "invoice_footer" or "offer_footer").
std::string footerKey(std::string_view base, std::string_view lang);
}  // namespace documents
