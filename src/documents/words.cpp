#include "documents/words.h"

#include <array>
#include <utility>

namespace documents {
namespace {
using W = Word;
using Entry = std::pair<Word, std::string_view>;

constexpr Entry kGerman[] = {
    {W::Invoice, "Rechnung"},
    {W::CreditNote, "Gutschrift"},
    {W::CreditNoteFooter, "Den Betrag zahlen wir Ihnen zurück oder verrechnen ihn mit Ihrer nächsten Rechnung."},
    {W::CancelledOn, "STORNIERT am {1}"},
    {W::Offer, "Offerte"},
    {W::Cancelled, "storniert"},
    {W::Reminder1, "Zahlungserinnerung"},
    {W::Reminder2, "Mahnung"},
    {W::Reminder3, "2. Mahnung"},
    {W::YearInvoice, "Jahresrechnung {1}"},
    {W::InvoiceNumber, "Rechnungsnummer"},
    {W::InvoiceDate, "Rechnungsdatum"},
    {W::OfferNumber, "Offertnummer"},
    {W::Date, "Datum"},
    {W::PayableUntil, "Zahlbar bis"},
    {W::ValidUntil, "Gültig bis"},
    {W::CustomerNo, "Kunden-Nr."},
    {W::ColDate, "Datum"},
    {W::ColText, "Bezeichnung"},
    {W::ColQty, "Menge"},
    {W::ColUnit, "Einheit"},
    {W::ColRate, "Ansatz CHF"},
    {W::ColAmount, "Betrag CHF"},
    {W::MinimumRent, "Mindestmiete"},
    {W::LabourHours, "Mannstunden"},
    {W::Subtotal, "Zwischentotal CHF"},
    {W::VatAt, "MWST {1} %"},
    {W::VatAtOn, "MWST {1} % auf CHF {2}"},
    {W::NoVatOn, "Ohne MWST auf CHF {1}"},
    {W::Rounding, "Rundung"},
    {W::Total, "Total CHF"},
    {W::Phone, "Tel."},
    {W::VatNoSuffix, "MWST"},
    {W::PageOf, "Seite {1} von {2}"},
    {W::InvoiceFooter, "Vielen Dank für Ihren Auftrag."},
    {W::OfferFooter, "Wir freuen uns auf Ihren Auftrag."},
    {W::ReminderText1,
     "Bei der Durchsicht unserer Buchhaltung haben wir festgestellt, dass die folgende Rechnung noch offen ist. "
     "Sicher ist sie Ihnen entgangen. Bitte bezahlen Sie den offenen Betrag bis zum {1}. Sollte sich Ihre Zahlung "
     "mit diesem Schreiben gekreuzt haben, betrachten Sie es bitte als gegenstandslos."},
    {W::ReminderText2,
     "Trotz unserer Zahlungserinnerung ist die folgende Rechnung noch nicht bezahlt. Wir bitten Sie, den offenen "
     "Betrag bis zum {1} zu bezahlen. Sollte sich Ihre Zahlung mit diesem Schreiben gekreuzt haben, betrachten Sie "
     "es bitte als gegenstandslos."},
    {W::ReminderText3,
     "Trotz unserer Mahnung ist die folgende Rechnung noch nicht bezahlt. Wir bitten Sie letztmals, den offenen "
     "Betrag bis zum {1} zu bezahlen. Sollte sich Ihre Zahlung mit diesem Schreiben gekreuzt haben, betrachten Sie "
     "es bitte als gegenstandslos."},
    {W::InvoiceOf, "Rechnung {1} vom {2}"},
    {W::PaymentOf, "Zahlung vom {1}"},
    {W::OpenAmount, "Offener Betrag"},
    {W::ReminderFee, "Mahngebühr"},
    {W::ReminderFees, "Mahngebühren"},
    {W::ToPay, "Zu bezahlen CHF"},
    {W::Receipt, "Empfangsschein"},
    {W::PaymentPart, "Zahlteil"},
    {W::AccountPayableTo, "Konto / Zahlbar an"},
    {W::Reference, "Referenz"},
    {W::AdditionalInformation, "Zusätzliche Informationen"},
    {W::PayableBy, "Zahlbar durch"},
    {W::PayableByNameAddress, "Zahlbar durch (Name/Adresse)"},
    {W::Currency, "Währung"},
    {W::Amount, "Betrag"},
    {W::AcceptancePoint, "Annahmestelle"},
    {W::SeparateBeforePaying, "Vor der Einzahlung abzutrennen"},
    {W::PayableTo, "Zahlbar an"},
    {W::Note, "Vermerk"},
    {W::MailInvoiceSubject, "Rechnung {nummer} von {firma}"},
    {W::MailInvoiceText,
     "Guten Tag\n\nIm Anhang erhalten Sie die Rechnung {nummer} über CHF {betrag}, zahlbar bis "
     "{faellig}.\n\nFreundliche Grüsse\n{firma}"},
    {W::MailReminderSubject, "{stufe} zur Rechnung {nummer} von {firma}"},
    {W::MailReminderText,
     "Guten Tag\n\nDie Rechnung {nummer} ist noch offen. Im Anhang finden Sie unser Schreiben dazu; bitte bezahlen Sie "
     "CHF {betrag} bis {faellig}.\n\nFreundliche Grüsse\n{firma}"},
    {W::MailOfferSubject, "Offerte {nummer} von {firma}"},
    {W::MailOfferText,
     "Guten Tag\n\nIm Anhang erhalten Sie unsere Offerte {nummer} über CHF {betrag}, gültig bis "
     "{faellig}.\n\nFreundliche Grüsse\n{firma}"},
};

constexpr Entry kFrench[] = {
    {W::Invoice, "Facture"},
    {W::CreditNote, "Note de crédit"},
    {W::CreditNoteFooter, "Nous vous rembourserons ce montant ou le déduirons de votre prochaine facture."},
    {W::CancelledOn, "ANNULÉE le {1}"},
    {W::Offer, "Offre"},
    {W::Cancelled, "annulée"},
    {W::Reminder1, "Rappel de paiement"},
    {W::Reminder2, "Sommation"},
    {W::Reminder3, "2e sommation"},
    {W::YearInvoice, "Facture annuelle {1}"},
    {W::InvoiceNumber, "Numéro de facture"},
    {W::InvoiceDate, "Date de facture"},
    {W::OfferNumber, "Numéro d'offre"},
    {W::Date, "Date"},
    {W::PayableUntil, "Payable jusqu'au"},
    {W::ValidUntil, "Valable jusqu'au"},
    {W::CustomerNo, "N° client"},
    {W::ColDate, "Date"},
    {W::ColText, "Désignation"},
    {W::ColQty, "Quantité"},
    {W::ColUnit, "Unité"},
    {W::ColRate, "Prix CHF"},
    {W::ColAmount, "Montant CHF"},
    {W::MinimumRent, "Location minimale"},
    {W::LabourHours, "Heures de travail"},
    {W::Subtotal, "Sous-total CHF"},
    {W::VatAt, "TVA {1} %"},
    {W::VatAtOn, "TVA {1} % sur CHF {2}"},
    {W::NoVatOn, "Sans TVA sur CHF {1}"},
    {W::Rounding, "Arrondi"},
    {W::Total, "Total CHF"},
    {W::Phone, "Tél."},
    {W::VatNoSuffix, "TVA"},
    {W::PageOf, "Page {1} sur {2}"},
    {W::InvoiceFooter, "Nous vous remercions de votre mandat."},
    {W::OfferFooter, "Nous nous réjouissons de votre mandat."},
    {W::ReminderText1,
     "En examinant notre comptabilité, nous avons constaté que la facture ci-dessous est encore ouverte. Elle vous "
     "aura sans doute échappé. Nous vous prions de régler le montant ouvert d'ici au {1}. Si votre paiement a croisé "
     "ce courrier, veuillez considérer celui-ci comme sans objet."},
    {W::ReminderText2,
     "Malgré notre rappel de paiement, la facture ci-dessous n'est toujours pas réglée. Nous vous prions de régler "
     "le montant ouvert d'ici au {1}. Si votre paiement a croisé ce courrier, veuillez considérer celui-ci comme "
     "sans objet."},
    {W::ReminderText3,
     "Malgré notre sommation, la facture ci-dessous n'est toujours pas réglée. Nous vous prions une dernière fois "
     "de régler le montant ouvert d'ici au {1}. Si votre paiement a croisé ce courrier, veuillez considérer "
     "celui-ci comme sans objet."},
    {W::InvoiceOf, "Facture {1} du {2}"},
    {W::PaymentOf, "Paiement du {1}"},
    {W::OpenAmount, "Montant ouvert"},
    {W::ReminderFee, "Frais de rappel"},
    {W::ReminderFees, "Frais de rappel"},
    {W::ToPay, "À payer CHF"},
    {W::Receipt, "Récépissé"},
    {W::PaymentPart, "Section paiement"},
    {W::AccountPayableTo, "Compte / Payable à"},
    {W::Reference, "Référence"},
    {W::AdditionalInformation, "Informations supplémentaires"},
    {W::PayableBy, "Payable par"},
    {W::PayableByNameAddress, "Payable par (nom/adresse)"},
    {W::Currency, "Monnaie"},
    {W::Amount, "Montant"},
    {W::AcceptancePoint, "Point de dépôt"},
    {W::SeparateBeforePaying, "A détacher avant le versement"},
    {W::PayableTo, "Payable à"},
    {W::Note, "Communication"},
    {W::MailInvoiceSubject, "Facture {nummer} de {firma}"},
    {W::MailInvoiceText,
     "Bonjour\n\nVous trouverez en annexe la facture {nummer} de CHF {betrag}, payable jusqu’au "
     "{faellig}.\n\nMeilleures salutations\n{firma}"},
    {W::MailReminderSubject, "{stufe} – facture {nummer} de {firma}"},
    {W::MailReminderText,
     "Bonjour\n\nLa facture {nummer} est encore ouverte. Vous trouverez notre lettre en annexe ; merci de payer CHF "
     "{betrag} d’ici au {faellig}.\n\nMeilleures salutations\n{firma}"},
    {W::MailOfferSubject, "Offre {nummer} de {firma}"},
    {W::MailOfferText,
     "Bonjour\n\nVous trouverez en annexe notre offre {nummer} de CHF {betrag}, valable jusqu’au "
     "{faellig}.\n\nMeilleures salutations\n{firma}"},
};

constexpr Entry kItalian[] = {
    {W::Invoice, "Fattura"},
    {W::CreditNote, "Nota di credito"},
    {W::CreditNoteFooter, "Le rimborseremo questo importo o lo compenseremo con la Sua prossima fattura."},
    {W::CancelledOn, "ANNULLATA il {1}"},
    {W::Offer, "Offerta"},
    {W::Cancelled, "annullata"},
    {W::Reminder1, "Promemoria di pagamento"},
    {W::Reminder2, "Sollecito"},
    {W::Reminder3, "2° sollecito"},
    {W::YearInvoice, "Fattura annuale {1}"},
    {W::InvoiceNumber, "Numero fattura"},
    {W::InvoiceDate, "Data fattura"},
    {W::OfferNumber, "Numero offerta"},
    {W::Date, "Data"},
    {W::PayableUntil, "Pagabile entro il"},
    {W::ValidUntil, "Valida fino al"},
    {W::CustomerNo, "N. cliente"},
    {W::ColDate, "Data"},
    {W::ColText, "Descrizione"},
    {W::ColQty, "Quantità"},
    {W::ColUnit, "Unità"},
    {W::ColRate, "Prezzo CHF"},
    {W::ColAmount, "Importo CHF"},
    {W::MinimumRent, "Noleggio minimo"},
    {W::LabourHours, "Ore di lavoro"},
    {W::Subtotal, "Subtotale CHF"},
    {W::VatAt, "IVA {1} %"},
    {W::VatAtOn, "IVA {1} % su CHF {2}"},
    {W::NoVatOn, "Senza IVA su CHF {1}"},
    {W::Rounding, "Arrotondamento"},
    {W::Total, "Totale CHF"},
    {W::Phone, "Tel."},
    {W::VatNoSuffix, "IVA"},
    {W::PageOf, "Pagina {1} di {2}"},
    {W::InvoiceFooter, "Vi ringraziamo per il vostro incarico."},
    {W::OfferFooter, "Saremo lieti di ricevere il vostro incarico."},
    {W::ReminderText1,
     "Controllando la nostra contabilità abbiamo constatato che la fattura seguente è ancora aperta. Certamente vi "
     "è sfuggita. Vi preghiamo di pagare l'importo aperto entro il {1}. Se il vostro pagamento si è incrociato con "
     "questa lettera, vi preghiamo di considerarla priva di oggetto."},
    {W::ReminderText2,
     "Nonostante il nostro promemoria, la fattura seguente non è ancora stata pagata. Vi preghiamo di pagare "
     "l'importo aperto entro il {1}. Se il vostro pagamento si è incrociato con questa lettera, vi preghiamo di "
     "considerarla priva di oggetto."},
    {W::ReminderText3,
     "Nonostante il nostro sollecito, la fattura seguente non è ancora stata pagata. Vi preghiamo per l'ultima "
     "volta di pagare l'importo aperto entro il {1}. Se il vostro pagamento si è incrociato con questa lettera, vi "
     "preghiamo di considerarla priva di oggetto."},
    {W::InvoiceOf, "Fattura {1} del {2}"},
    {W::PaymentOf, "Pagamento del {1}"},
    {W::OpenAmount, "Importo aperto"},
    {W::ReminderFee, "Spese di sollecito"},
    {W::ReminderFees, "Spese di sollecito"},
    {W::ToPay, "Da pagare CHF"},
    {W::Receipt, "Ricevuta"},
    {W::PaymentPart, "Sezione pagamento"},
    {W::AccountPayableTo, "Conto / Pagabile a"},
    {W::Reference, "Riferimento"},
    {W::AdditionalInformation, "Informazioni supplementari"},
    {W::PayableBy, "Pagabile da"},
    {W::PayableByNameAddress, "Pagabile da (nome/indirizzo)"},
    {W::Currency, "Valuta"},
    {W::Amount, "Importo"},
    {W::AcceptancePoint, "Punto di accettazione"},
    {W::SeparateBeforePaying, "Da staccare prima del versamento"},
    {W::PayableTo, "Pagabile a"},
    {W::Note, "Comunicazione"},
    {W::MailInvoiceSubject, "Fattura {nummer} di {firma}"},
    {W::MailInvoiceText,
     "Buongiorno\n\nIn allegato trova la fattura {nummer} di CHF {betrag}, pagabile entro il {faellig}.\n\nCordiali "
     "saluti\n{firma}"},
    {W::MailReminderSubject, "{stufe} – fattura {nummer} di {firma}"},
    {W::MailReminderText,
     "Buongiorno\n\nLa fattura {nummer} è ancora aperta. In allegato trova la nostra lettera; la preghiamo di pagare "
     "CHF {betrag} entro il {faellig}.\n\nCordiali saluti\n{firma}"},
    {W::MailOfferSubject, "Offerta {nummer} di {firma}"},
    {W::MailOfferText,
     "Buongiorno\n\nIn allegato trova la nostra offerta {nummer} di CHF {betrag}, valida fino al "
     "{faellig}.\n\nCordiali saluti\n{firma}"},
};

constexpr Entry kEnglish[] = {
    {W::Invoice, "Invoice"},
    {W::CreditNote, "Credit note"},
    {W::CreditNoteFooter, "We will refund this amount or set it off against your next invoice."},
    {W::CancelledOn, "CANCELLED on {1}"},
    {W::Offer, "Quotation"},
    {W::Cancelled, "cancelled"},
    {W::Reminder1, "Payment reminder"},
    {W::Reminder2, "Second reminder"},
    {W::Reminder3, "Final reminder"},
    {W::YearInvoice, "Annual invoice {1}"},
    {W::InvoiceNumber, "Invoice number"},
    {W::InvoiceDate, "Invoice date"},
    {W::OfferNumber, "Quotation number"},
    {W::Date, "Date"},
    {W::PayableUntil, "Due date"},
    {W::ValidUntil, "Valid until"},
    {W::CustomerNo, "Customer no."},
    {W::ColDate, "Date"},
    {W::ColText, "Description"},
    {W::ColQty, "Quantity"},
    {W::ColUnit, "Unit"},
    {W::ColRate, "Rate CHF"},
    {W::ColAmount, "Amount CHF"},
    {W::MinimumRent, "Minimum rental"},
    {W::LabourHours, "Working hours"},
    {W::Subtotal, "Subtotal CHF"},
    {W::VatAt, "VAT {1} %"},
    {W::VatAtOn, "VAT {1} % on CHF {2}"},
    {W::NoVatOn, "Without VAT on CHF {1}"},
    {W::Rounding, "Rounding"},
    {W::Total, "Total CHF"},
    {W::Phone, "Phone"},
    {W::VatNoSuffix, "VAT"},
    {W::PageOf, "Page {1} of {2}"},
    {W::InvoiceFooter, "Thank you for your order."},
    {W::OfferFooter, "We look forward to your order."},
    {W::ReminderText1,
     "On reviewing our accounts we have noticed that the invoice below is still open. It has surely escaped your "
     "attention. Please pay the open amount by {1}. If your payment has crossed with this letter, please disregard "
     "it."},
    {W::ReminderText2,
     "Despite our payment reminder, the invoice below has not yet been paid. Please pay the open amount by {1}. If "
     "your payment has crossed with this letter, please disregard it."},
    {W::ReminderText3,
     "Despite our reminder, the invoice below has not yet been paid. We ask you for the last time to pay the open "
     "amount by {1}. If your payment has crossed with this letter, please disregard it."},
    {W::InvoiceOf, "Invoice {1} of {2}"},
    {W::PaymentOf, "Payment of {1}"},
    {W::OpenAmount, "Open amount"},
    {W::ReminderFee, "Reminder fee"},
    {W::ReminderFees, "Reminder fees"},
    {W::ToPay, "To pay CHF"},
    {W::Receipt, "Receipt"},
    {W::PaymentPart, "Payment part"},
    {W::AccountPayableTo, "Account / Payable to"},
    {W::Reference, "Reference"},
    {W::AdditionalInformation, "Additional information"},
    {W::PayableBy, "Payable by"},
    {W::PayableByNameAddress, "Payable by (name/address)"},
    {W::Currency, "Currency"},
    {W::Amount, "Amount"},
    {W::AcceptancePoint, "Acceptance point"},
    {W::SeparateBeforePaying, "Separate before paying in"},
    {W::PayableTo, "Payable to"},
    {W::Note, "Note"},
    {W::MailInvoiceSubject, "Invoice {nummer} from {firma}"},
    {W::MailInvoiceText,
     "Hello\n\nPlease find attached invoice {nummer} for CHF {betrag}, payable by {faellig}.\n\nKind regards\n{firma}"},
    {W::MailReminderSubject, "{stufe} – invoice {nummer} from {firma}"},
    {W::MailReminderText,
     "Hello\n\nInvoice {nummer} is still open. Please find our letter attached and pay CHF {betrag} by "
     "{faellig}.\n\nKind regards\n{firma}"},
    {W::MailOfferSubject, "Quotation {nummer} from {firma}"},
    {W::MailOfferText,
     "Hello\n\nPlease find attached our quotation {nummer} for CHF {betrag}, valid until {faellig}.\n\nKind "
     "regards\n{firma}"},
};

struct Table {
  Language language;
  std::span<const Entry> entries;
};
constexpr Table kTables[] = {
    {{"de", "Deutsch"}, kGerman},
    {{"fr", "Français"}, kFrench},
    {{"it", "Italiano"}, kItalian},
    {{"en", "English"}, kEnglish},
};

constexpr size_t kWords = static_cast<size_t>(Word::Count);
using Row = std::array<std::string_view, kWords>;  // empty where the table lacks the word

const Row& rowOf(std::string_view lang) {
  static const auto rows = [] {
    std::array<Row, std::size(kTables)> out{};
    for (size_t t = 0; t < std::size(kTables); ++t)
      for (auto& [w, text] : kTables[t].entries) out[t][static_cast<size_t>(w)] = text;
    return out;
  }();
  for (size_t t = 0; t < std::size(kTables); ++t)
    if (kTables[t].language.code == lang) return rows[t];
  return rows[0];
}

const std::array<Language, std::size(kTables)>& languageList() {
  static const auto list = [] {
    std::array<Language, std::size(kTables)> out{};
    for (size_t t = 0; t < std::size(kTables); ++t) out[t] = kTables[t].language;
    return out;
  }();
  return list;
}
}  // namespace

std::span<const Language> languages() { return languageList(); }

bool languageKnown(std::string_view code) {
  for (auto& l : languageList())
    if (l.code == code) return true;
  return false;
}

std::string_view documentLanguage(std::string_view code) { return languageKnown(code) ? code : "de"; }

bool hasWord(std::string_view lang, Word w) {
  if (!languageKnown(lang) || w == Word::Count) return false;
  return !rowOf(lang)[static_cast<size_t>(w)].empty();
}

std::string_view word(std::string_view lang, Word w) {
  if (w == Word::Count) return {};
  std::string_view text = rowOf(documentLanguage(lang))[static_cast<size_t>(w)];
  return text.empty() ? rowOf("de")[static_cast<size_t>(w)] : text;
}

std::string word(std::string_view lang, Word w, std::initializer_list<std::string_view> values) {
  std::string_view text = word(lang, w);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // "{n}" with one digit n from 1
    if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' && text[i + 1] >= '1' && text[i + 1] <= '9') {
      size_t n = static_cast<size_t>(text[i + 1] - '1');
      if (n < values.size()) out += *(values.begin() + n);
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string footerKey(std::string_view base, std::string_view lang) {
  lang = documentLanguage(lang);
  if (lang == "de") return std::string(base);
  return std::string(base) + "_" + std::string(lang);
}
}  // namespace documents
