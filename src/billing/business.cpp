#include "billing/business.h"

#include "documents/doc_model.h"
#include "documents/qrbill.h"
#include "documents/words.h"
#include "store/format.h"
#include "store/json_out.h"
#include "store/money.h"
#include "store/uid.h"

#include <cmath>
#include <set>

namespace billing {
namespace {
// the names the range messages use for the number settings
std::string numberName(const std::string& key) {
  if (key == "payment_days") return "Die Zahlungsfrist";
  if (key == "vat_rate") return "Der MWST-Satz";
  if (key == "vat_rate_reduced") return "Der reduzierte MWST-Satz";
  if (key == "labor_rate") return "Der Ansatz Mannstunden";
  if (key == "reminder_fee") return "Die Mahngebühr";
  return "Der Wert";
}
}  // namespace

Status checkIban(const std::string& iban, const std::string& hint) {
  if (iban.empty()) return {};
  if (iban.size() != 21 || !(iban.starts_with("CH") || iban.starts_with("LI")))
    return fail("Die IBAN muss eine Schweizer IBAN mit 21 Zeichen sein (CH…)." + hint);
  // A typing error would end up on every QR bill, which no bank accepts.
  if (!fmtx::ibanChecksumOK(iban)) return fail("Die IBAN ist ungültig (Prüfziffer stimmt nicht).");
  return {};
}

Result<Data> startBusiness(const NewBusiness& in) {
  std::string owner = fmtx::trimText(in.owner_name);
  std::string company = fmtx::trimText(in.company_name);
  if (owner.empty() && company.empty()) return fail("Bitte deinen Namen oder den Namen deines Betriebs eintragen.");
  std::string iban = fmtx::cleanIBAN(in.iban);
  if (auto st = checkIban(iban, " Du kannst sie auch später eintragen."); !st) return std::unexpected(st.error());
  if (!iban.empty()) {
    documents::QRAddress sender;
    sender.Name = company.empty() ? owner : company;
    sender.Zip = in.zip;
    sender.City = in.city;
    if (!documents::addressComplete(sender)) return fail(documents::kSenderIncomplete);
  }
  Data d;
  d.next_id = 1;
  auto& s = d.settings;
  s["company_name"] = jsonout::quoted(company);
  s["owner_name"] = jsonout::quoted(owner);
  s["iban"] = jsonout::quoted(iban);
  s["payment_days"] = "30";
  // the rates of the law; without a VAT number no invoice carries VAT
  s["vat_rate"] = "8.1";
  s["vat_rate_reduced"] = "2.6";
  s["labor_rate"] = "0";
  s["reminder_fee"] = "0";
  s["round5"] = "true";
  s["auto_bill_on_invoice"] = "true";
  s["date_format"] = jsonout::quoted("dd.mm.yyyy");
  // the closing texts in every document language, each its own setting
  for (auto& l : documents::languages()) {
    s[documents::footerKey("invoice_footer", l.code)] = jsonout::quoted(documents::word(l.code, documents::Word::InvoiceFooter));
    s[documents::footerKey("offer_footer", l.code)] = jsonout::quoted(documents::word(l.code, documents::Word::OfferFooter));
  }
  for (auto [key, value] : {std::pair{"street", &in.street}, {"house_no", &in.house_no}, {"zip", &in.zip},
                            {"city", &in.city}, {"phone", &in.phone}, {"email", &in.email}})
    s[key] = jsonout::quoted(fmtx::trimText(*value));
  return d;
}

std::vector<FieldProblem> settingsProblems(const SettingsChange& c) {
  std::vector<FieldProblem> out;
  if (auto it = c.texts.find("iban"); it != c.texts.end())
    if (auto st = checkIban(it->second); !st) out.push_back({"iban", st.error().msg});
  std::set<std::string> outOfRange;
  for (auto& [key, value] : c.numbers)
    if (!inputInRange(value)) {
      out.push_back({key, outOfRangeText(numberName(key))});
      outOfRange.insert(key);
    }
  auto number = [&](const char* key) -> const double* {
    auto it = c.numbers.find(key);
    return it == c.numbers.end() || outOfRange.contains(key) ? nullptr : &it->second;
  };
  if (auto v = number("reminder_fee"); v && *v < 0) out.push_back({"reminder_fee", "Die Mahngebühr darf nicht negativ sein."});
  if (auto v = number("labor_rate"); v && *v < 0) out.push_back({"labor_rate", "Der Ansatz Mannstunden darf nicht negativ sein."});
  if (auto v = number("vat_rate"); v && (*v < 0 || *v > 25))
    out.push_back({"vat_rate", "Der MWST-Satz muss zwischen 0 und 25 % liegen (heute 8.1 % oder 2.6 %)."});
  if (auto v = number("vat_rate_reduced"); v && (*v < 0 || *v > 25))
    out.push_back({"vat_rate_reduced", "Der reduzierte MWST-Satz muss zwischen 0 und 25 % liegen (heute 2.6 %)."});
  if (auto v = number("payment_days"); v && (*v < 0 || *v > 365 || *v != std::trunc(*v)))
    out.push_back({"payment_days", "Die Zahlungsfrist muss eine ganze Zahl von 0 bis 365 Tagen sein."});
  if (auto it = c.texts.find("vat_no"); it != c.texts.end() && !fmtx::trimText(it->second).empty() && !normalUID(it->second))
    out.push_back({"vat_no", "Die MWST-Nummer «" + fmtx::trimText(it->second) +
                                 "» ist keine gültige UID (CHE-123.456.789, die letzte Ziffer ist eine Prüfziffer)."});
  return out;
}

bool zeroRateToAsk(const Data& d, const SettingsChange& c) {
  auto rate = c.numbers.find("vat_rate");
  auto vatNo = c.texts.find("vat_no");
  double rateAfter = rate != c.numbers.end() ? rate->second : fmtx::parseNum(d.Setting("vat_rate"));
  std::string noAfter = vatNo != c.texts.end() ? normalUID(vatNo->second).value_or("") : d.Setting("vat_no");
  bool savedSo = d.Setting("vat_no") == noAfter && fmtx::parseNum(d.Setting("vat_rate")) == 0;
  return !noAfter.empty() && rateAfter == 0 && !savedSo;
}

Status checkSettings(const SettingsChange& c) { return refusedFor(settingsProblems(c)); }

Status changeSettings(Data& d, const SettingsChange& c) {
  if (auto st = checkSettings(c); !st) return st;
  InvoiceTerms before = money::termsToKeep(d);
  for (auto& [key, value] : c.texts) {
    if (key == "vat_no") {
      d.settings[key] = jsonout::quoted(normalUID(value).value_or(""));
      continue;
    }
    // a posted format that shows dates as the stored value does (say "dd.mm.yyyy" for an empty
    // one) leaves the stored value as it is
    if (key == "date_format" && fmtx::dateFormat(value) == fmtx::dateFormat(d.Setting("date_format"))) continue;
    d.settings[key] = jsonout::quoted(key == "iban" ? value : fmtx::trimText(value));
  }
  for (auto& [key, value] : c.numbers) d.settings[key] = jsonout::esNumber(value);
  for (auto& [key, on] : c.switches) d.settings[key] = on ? "true" : "false";
  // Invoices from before invoices kept their terms counted with the settings; they keep the
  // ones they were shown with so far, so that this change does not change them.
  if (money::termsToKeep(d) != before)
    for (auto it = d.invoices.begin(); it != d.invoices.end(); ++it)
      if (!it->terms) d.invoices.mut(it).terms = before;
  // the payment part needs a complete sender; without it a bank refuses the bill
  if (!d.Setting("iban").empty() && !documents::addressComplete(documents::creditorOf(d))) return fail(documents::kSenderIncomplete);
  return {};
}
}  // namespace billing
