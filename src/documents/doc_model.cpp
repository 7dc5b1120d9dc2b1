#include "documents/doc_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "documents/words.h"
#include "store/format.h"
#include "store/invoicing.h"
#include "store/money.h"
#include "store/uid.h"

namespace documents {

std::vector<std::string> addressLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = fmtx::trimText(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (!line.empty()) out.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

namespace {
std::string customerNo(const Data& d, int64_t id) { return d.Customer(id) ? std::to_string(id) : ""; }
}  // namespace

std::vector<std::string> recipientLines(const Customer* c) {
  if (!c) return {};
  if (!fmtx::trimText(c->billing_address).empty()) return addressLines(c->billing_address);
  std::vector<std::string> out;
  auto add = [&](const std::string& s) {
    if (!s.empty()) out.push_back(s);
  };
  add(c->company);
  add(fmtx::trimText(c->first_name + " " + c->last_name));
  add(c->street);
  add(fmtx::trimText(c->zip + " " + c->city));
  if (c->country != "CH") add(c->country);
  return out;
}

namespace {
// The country of a postal code prefix as written before the code ("D-78234", "FL-9490").
std::string prefixCountry(std::string prefix) {
  for (auto& ch : prefix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  static const std::pair<const char*, const char*> vehicle[] = {{"A", "AT"}, {"B", "BE"}, {"D", "DE"}, {"E", "ES"},
                                                                {"F", "FR"}, {"I", "IT"}, {"L", "LU"}, {"N", "NO"},
                                                                {"P", "PT"}, {"S", "SE"}, {"FL", "LI"}};
  for (auto& [code, iso] : vehicle)
    if (prefix == code) return iso;
  return isCountryCode(prefix) ? prefix : "";
}

}  // namespace

bool parsePlace(const std::string& line, QRAddress& a) {
  auto blank = line.find(' ');
  if (blank == std::string::npos || blank == 0) return false;
  std::string code = line.substr(0, blank);
  a.Country = "CH";
  if (auto dash = code.find('-'); dash != std::string::npos) {
    std::string prefix = code.substr(0, dash);
    bool letters =
        !prefix.empty() && std::all_of(prefix.begin(), prefix.end(), [](unsigned char ch) { return std::isalpha(ch); });
    if (letters) {
      a.Country = prefixCountry(prefix);
      if (a.Country.empty()) return false;
      code = code.substr(dash + 1);
    }
  }
  if (std::none_of(code.begin(), code.end(), [](unsigned char ch) { return std::isdigit(ch); })) return false;
  a.Zip = code;
  a.City = fmtx::trimText(line.substr(blank + 1));
  return true;
}

std::optional<QRAddress> debtorOf(const Customer* c) {
  if (!c) return std::nullopt;
  QRAddress a;
  auto ls = recipientLines(c);
  if (!fmtx::trimText(c->billing_address).empty() && ls.size() > 1) {
    if (!parsePlace(ls.back(), a)) return std::nullopt;
    if (ls.size() >= 3) {
      a.Street = ls[ls.size() - 2];
      for (size_t i = 0; i + 2 < ls.size(); ++i) a.Name += (i ? ", " : "") + ls[i];
    } else {
      a.Name = ls[0];
    }
  } else {
    std::string person = fmtx::trimText(c->first_name + " " + c->last_name);
    a.Name = person;
    if (!c->company.empty()) a.Name = person.empty() ? c->company : person + ", " + c->company;
    a.Street = c->street;
    a.Zip = c->zip;
    a.City = c->city;
    a.Country = c->country.empty() ? "CH" : c->country;
  }
  // the bill's rules want name, postal code and town; without them the payer fills in the field
  if (!addressComplete(a)) return std::nullopt;
  return a;
}

std::string senderName(const Data& d) {
  std::string n = d.Setting("company_name");
  return n.empty() ? d.Setting("owner_name") : n;
}

Letterhead letterheadOf(const Data& d) {
  Letterhead h;
  h.Name = senderName(d);
  if (!d.Setting("company_name").empty()) h.Owner = d.Setting("owner_name");
  h.Street = fmtx::trimText(d.Setting("street") + " " + d.Setting("house_no"));
  h.Place = fmtx::trimText(d.Setting("zip") + " " + d.Setting("city"));
  h.Phone = d.Setting("phone");
  h.Email = d.Setting("email");
  h.Website = d.Setting("website");
  return h;
}

InvoiceSender keptSender(const Letterhead& h) {
  return {h.Name, h.Owner, h.Street, h.Place, h.Phone, h.Email, h.Website, {}};
}
Letterhead letterheadOf(const InvoiceSender& s) {
  return {s.name, s.owner, s.street, s.place, s.phone, s.email, s.website};
}

std::string docWord(const Doc& doc) {
  if (doc.Kind == DocKind::Offer) return kindWord(DocKind::Offer, doc.Lang);
  return std::string(documents::word(doc.Lang, doc.Credit ? documents::Word::CreditNote : documents::Word::Invoice));
}

namespace {
// What every document takes from the settings alike: sender and date format.
void fromSettings(Doc& doc, const Data& d) {
  doc.Head = letterheadOf(d);
  doc.Dates = fmtx::dateFormat(d.Setting("date_format"));
}
}  // namespace

QRAddress creditorOf(const Data& d) {
  QRAddress a;
  a.Name = senderName(d);
  a.Street = d.Setting("street");
  a.HouseNo = d.Setting("house_no");
  a.Zip = d.Setting("zip");
  a.City = d.Setting("city");
  a.Country = d.Setting("country");
  if (a.Country.empty()) a.Country = "CH";
  return a;
}

std::vector<TotalLine> totalLines(const money::Totals& t, std::string_view lang) {
  using documents::Word;
  auto chf = [](money::Rappen r) { return fmtx::chf(money::chf(r)); };
  std::vector<TotalLine> out;
  if (t.vat != 0 || t.rounding() != 0 || t.parts.size() > 1 || (t.withVat && t.exempt != 0))
    out.push_back({std::string(documents::word(lang, Word::Subtotal)), chf(t.net)});
  if (t.parts.size() == 1 && t.exempt == 0) {
    // one rate: its line as it always was
    if (t.vat != 0) out.push_back({documents::word(lang, Word::VatAt, {fmtx::num(t.parts[0].rate)}), chf(t.vat)});
  } else {
    // several rates: each with the amount it is charged on, as the law asks of an invoice
    for (auto& p : t.parts)
      out.push_back({documents::word(lang, Word::VatAtOn, {fmtx::num(p.rate), chf(p.base)}), chf(p.vat)});
    if (t.exempt != 0) out.push_back({documents::word(lang, Word::NoVatOn, {chf(t.exempt)}), fmtx::chf(0)});
  }
  if (t.rounding() != 0) out.push_back({std::string(documents::word(lang, Word::Rounding)), chf(t.rounding())});
  out.push_back({std::string(documents::word(lang, Word::Total)), chf(t.total), true});
  return out;
}

std::string customerLanguage(const Customer* c) {
  return std::string(documents::documentLanguage(c ? std::string_view(c->language) : std::string_view()));
}

std::string footerText(const Data& d, std::string_view base, std::string_view lang) {
  std::string key = documents::footerKey(base, lang);
  if (key == base || d.settings.contains(key)) return d.Setting(key);
  return std::string(
      documents::word(lang, base == "offer_footer" ? documents::Word::OfferFooter : documents::Word::InvoiceFooter));
}

std::string invoiceTitle(const std::string& title, std::string_view lang) {
  // the titles the program gives are its own words; a title typed by the user stays as it is
  if (title.empty() || title == "Rechnung") return kindWord(DocKind::Invoice, lang);
  std::string_view year = std::string_view(title).substr(std::min(title.size(), sizeof("Jahresrechnung ") - 1));
  if (title.starts_with("Jahresrechnung ") && year.size() == 4 &&
      std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return documents::word(lang, documents::Word::YearInvoice, {year});
  return title;
}

std::string kindWord(DocKind kind, std::string_view lang) {
  return std::string(documents::word(lang, kind == DocKind::Offer ? documents::Word::Offer : documents::Word::Invoice));
}

namespace {
// A value inside the billing information: its separators escaped.
std::string s1Text(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '/') out += '\\';
    out += c;
  }
  return out;
}

// An amount as the billing information writes it: "1000", "1000.5", "-12.05".
std::string s1Amount(money::Rappen r) {
  std::string out = money::plain(r);
  while (out.back() == '0') out.pop_back();  // the cents as far as they say something
  if (out.back() == '.') out.pop_back();
  return out;
}

// "240501" for "2024-05-01"; "" for no date.
std::string s1Date(std::string_view iso) {
  if (!fmtx::isDate(iso)) return "";
  return std::string(iso.substr(2, 2)) + std::string(iso.substr(5, 2)) + std::string(iso.substr(8, 2));
}
}  // namespace

std::string billingInformation(const Invoice& inv, const money::Totals& t, std::string_view vatNo, int paymentDays) {
  std::string s = "//S1";
  if (!inv.number.empty()) s += "/10/" + s1Text(inv.number);
  if (std::string date = s1Date(inv.date); !date.empty()) s += "/11/" + date;
  if (t.withVat) {
    if (auto uid = normalUID(vatNo)) {
      std::string digits;
      for (char c : *uid)
        if (c >= '0' && c <= '9') digits += c;
      s += "/30/" + digits;
    }
    std::string rates;
    for (auto& p : t.parts) rates += (rates.empty() ? "" : ";") + fmtx::num(p.rate) + ":" + s1Amount(p.base);
    if (t.exempt != 0) rates += (rates.empty() ? "" : ";") + std::string("0:") + s1Amount(t.exempt);
    s += "/32/" + rates;
  }
  if (paymentDays >= 0) s += "/40/0:" + std::to_string(paymentDays);
  return s;
}

InvoiceReferences invoiceReferences(const Invoice& inv) {
  std::string number = inv.number;
  std::erase(number, '-');
  return {qrrReference(std::to_string(inv.id) + number),
          scorReference(number.empty() ? std::to_string(inv.id) : number)};
}

Doc invoiceDoc(const Data& d, const Invoice& inv, DocLogos logos) {
  Doc doc;
  doc.Kind = DocKind::Invoice;
  fromSettings(doc, d);
  doc.Logos = std::move(logos);
  // the customer as the invoice was issued to them, else as they are now
  const Customer* c = inv.addressee ? &*inv.addressee : d.Customer(inv.customer_id);
  doc.Lang = customerLanguage(c);
  doc.DocTitle = invoiceTitle(inv.title, doc.Lang);
  doc.DocNumber = inv.number;
  doc.DocDate = inv.date;
  doc.Until = inv.due_date;
  doc.CustomerNo = customerNo(d, inv.customer_id);
  doc.RecipientLines = recipientLines(c);
  doc.DocIntro = inv.intro;
  for (auto& it : inv.items) {
    if (!it.heading.empty()) doc.Lines.push_back({"", it.heading, "", 0, 0, 0, false, true});
    DocLine l{it.date, it.text, it.unit, it.quantity, it.rate, it.amount, false};
    l.MinHint = it.kind == "machine" && it.quantity != 0 && it.amount > fmtx::roundCents(it.quantity * it.rate);
    doc.Lines.push_back(std::move(l));
  }
  // the sender as it stood on the day the invoice was issued
  if (inv.sender) doc.Head = letterheadOf(*inv.sender);
  doc.DocNotes = inv.notes;
  doc.Sum = money::invoiceTotals(d, inv);
  // a negative total: the business owes it, so the document is a credit note and asks for nothing
  doc.Credit = doc.Sum.total < 0;
  doc.Footer = doc.Credit ? std::string(documents::word(doc.Lang, documents::Word::CreditNoteFooter))
                          : footerText(d, "invoice_footer", doc.Lang);
  if (doc.Credit && (inv.title.empty() || inv.title == "Rechnung")) doc.DocTitle = docWord(doc);
  if (doc.Credit) doc.Until.clear();  // nothing is payable by the customer
  const std::string vatNo = money::termsOf(d, inv).vatNo;
  doc.VatNo = vatNumberText(vatNo, documents::word(doc.Lang, documents::Word::VatNoSuffix));
  if (std::string iban = d.Setting("iban"); !iban.empty()) {
    QRBill b;
    b.IBAN = iban;
    b.Creditor = creditorOf(d);
    b.Debtor = debtorOf(c);
    b.Currency = "CHF";
    b.RefType = "NON";
    b.Message = docWord(doc) + " " + inv.number;
    // the invoice's own terms: the days from its date to its due date
    b.BillInfo = billingInformation(inv, doc.Sum, vatNo, fmtx::daysBetween(inv.date, inv.due_date).value_or(-1));
    InvoiceReferences refs = invoiceReferences(inv);
    if (isQRIBAN(iban)) {
      b.RefType = "QRR";
      b.Reference = refs.qrr;
    } else if (!refs.scor.empty()) {
      // an ordinary IBAN carries a creditor reference, so that payments can be matched
      b.RefType = "SCOR";
      b.Reference = refs.scor;
    }
    doc.QR = std::move(b);
  }
  // a cancelled invoice printed again is the document as issued, marked on top; it asks for nothing
  if (!inv.cancelled.empty()) {
    doc.Stamp = documents::word(doc.Lang, documents::Word::CancelledOn, {fmtx::date(inv.cancelled, doc.Dates)});
    doc.QR.reset();
  }
  return doc;
}

Doc offerDoc(const Data& d, const Offer& o, DocLogos logos) {
  Doc doc;
  doc.Kind = DocKind::Offer;
  fromSettings(doc, d);
  doc.Logos = std::move(logos);
  const Customer* c = d.Customer(o.customer_id);
  doc.Lang = c ? customerLanguage(c) : std::string(documents::documentLanguage(o.language));
  // the title the program gives is its own word; one typed by the user stays as it is
  doc.DocTitle = o.title.empty() || o.title == "Offerte" ? kindWord(doc.Kind, doc.Lang) : o.title;
  doc.DocNumber = o.number;
  doc.DocDate = o.date;
  doc.Until = o.valid_until;
  doc.CustomerNo = customerNo(d, o.customer_id);
  doc.RecipientLines = c ? recipientLines(c) : addressLines(o.recipient);
  doc.DocIntro = o.intro;
  for (auto& p : o.positions)
    doc.Lines.push_back({p.date, positionLabel(d, p, true, documents::word(doc.Lang, documents::Word::LabourHours)),
                         p.unit, p.quantity, p.rate, Amount(d, p), MinApplied(d, p)});
  doc.DocNotes = o.notes;
  doc.Footer = footerText(d, "offer_footer", doc.Lang);
  doc.Sum = money::offerTotals(d, o);
  doc.VatNo = vatNumberText(d.Setting("vat_no"), documents::word(doc.Lang, documents::Word::VatNoSuffix));
  return doc;
}

void finishFromLines(Doc& doc, const Data& d) {
  fromSettings(doc, d);
  money::Rappen net = 0;
  for (auto& l : doc.Lines) net = money::add(net, money::rappen(l.Amount));
  doc.Sum = money::totalsOf(net, money::currentTerms(d));
  doc.VatNo = vatNumberText(d.Setting("vat_no"), documents::word(doc.Lang, documents::Word::VatNoSuffix));
}

std::optional<QRBill> payableBill(const Doc& doc, std::string* why) {
  return payableBill(doc, money::chf(doc.Sum.total), why);
}

std::optional<QRBill> payableBill(const Doc& doc, double amount, std::string* why) {
  if (!doc.QR) return std::nullopt;
  QRBill b = *doc.QR;
  b.Amount = amount;
  std::string problem = paymentPartProblem(b);
  if (why) *why = problem;
  if (!problem.empty()) return std::nullopt;
  return b;
}

std::string pdfFileName(const std::string& kind, const std::string& number, const std::string& name) {
  std::string in = kind + "_" + number + "_" + name;
  static const std::vector<std::string> keep{"ä", "ö", "ü", "Ä", "Ö", "Ü", "é", "è", "à", "ç"};
  std::string out;
  for (size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    size_t len = std::max<size_t>(fmtx::utf8Len(c), 1);
    std::string ch = in.substr(i, len);
    i += len;
    if (ch == "&") continue;
    bool ascii = len == 1 && (std::isalnum(c) || c == '-' || c == '.');
    bool umlaut = std::find(keep.begin(), keep.end(), ch) != keep.end();
    out += ascii || umlaut ? ch : "_";
  }
  return out;
}

std::string offerWho(const Data& d, const Offer& o) {
  if (o.customer_id != 0) return d.CustomerName(o.customer_id);
  std::string first = o.recipient.substr(0, o.recipient.find('\n'));
  // browsers send text areas with CR LF line ends
  if (!first.empty() && first.back() == '\r') first.pop_back();
  return first.empty() ? "–" : first;
}
}  // namespace documents
