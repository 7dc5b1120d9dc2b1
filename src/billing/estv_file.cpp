#include "billing/estv_file.h"

#include <algorithm>
#include <cmath>
#include <pugixml.hpp>
#include <sstream>

#include "documents/doc_model.h"
#include "store/format.h"
#include "store/uid.h"

namespace billing {
namespace {
constexpr const char* kNs = "http://www.ech.ch/xmlns/eCH-0217/2";
constexpr const char* kNsApp = "http://www.ech.ch/xmlns/eCH-0058/5";

std::string amount(money::Rappen r) { return money::plain(r); }

// a percentage with at most two decimals, as the schema's percent type takes it
std::string percent(double rate) { return fmtx::num(fmtx::roundCents(rate)); }

// a text cut to `max` characters, blanks at the ends dropped
std::string cut(std::string_view text, size_t max) { return fmtx::trimText(fmtx::firstChars(fmtx::trimText(text), max)); }

pugi::xml_node child(pugi::xml_node parent, const char* name) {
  return parent.append_child((std::string("eCH-0217:") + name).c_str());
}
void text(pugi::xml_node parent, const char* name, const std::string& value) {
  child(parent, name).text().set(value.c_str());
}
}  // namespace

Result<std::string> estvFile(const Data& d, const EstvFileInput& in) {
  auto uid = normalUID(d.Setting("vat_no"));
  if (!uid) return fail("Für die ESTV-Datei braucht es die MWST-Nummer (CHE-123.456.789) in den Einstellungen.");
  std::string digits;
  for (char c : *uid)
    if (c >= '0' && c <= '9') digits += c;
  std::string name = cut(documents::senderName(d), 255);
  if (name.empty()) return fail("Für die ESTV-Datei braucht es den Namen des Betriebs in den Einstellungen.");
  VatMethod method = vatMethod(d);
  if (method.netRates && method.rates[0].rate <= 0)
    return fail("Für die Saldosteuersatzmethode bitte zuerst den bewilligten Saldosteuersatz eintragen.");

  VatFigures f = vatFigures(d, in.period, in.basis);
  std::vector<NetRateFigure> net = method.netRates ? netRateFigures(f, method) : std::vector<NetRateFigure>{};
  // with the net tax rates the revenue counts with the VAT the invoices charge
  money::Rappen total = method.netRates ? money::add(f.total, f.vatDue) : f.total;

  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto root = doc.append_child("eCH-0217:VATDeclaration");
  root.append_attribute("xmlns:eCH-0217") = kNs;
  root.append_attribute("xmlns:eCH-0058") = kNsApp;

  auto general = child(root, "generalInformation");
  text(general, "uid", "CHE" + digits);
  text(general, "organisationName", name);
  text(general, "generationTime", in.generated);
  text(general, "reportingPeriodFrom", in.period.from);
  text(general, "reportingPeriodTill", in.period.to);
  text(general, "typeOfSubmission", "1");
  text(general, "formOfReporting", in.basis == VatBasis::Agreed ? "1" : "2");
  text(general, "businessReferenceId", cut(in.reference, 50));
  auto app = child(general, "sendingApplication");
  app.append_child("eCH-0058:manufacturer").text().set("Tarvolin");
  app.append_child("eCH-0058:product").text().set("Tarvolin");
  app.append_child("eCH-0058:productVersion").text().set(cut(kAppVersion, 10).c_str());

  VatForm form = vatForm(f);
  auto turnover = child(root, "turnoverComputation");
  if (!method.netRates) {
    text(turnover, "totalConsideration", amount(form.consideration));
    if (form.exempt != 0) text(turnover, "suppliesExemptFromTax", amount(form.exempt));
    if (form.reductions != 0) text(turnover, "reductionOfConsideration", amount(form.reductions));
  } else {
    text(turnover, "totalConsideration", amount(total));
    if (f.exempt != 0) text(turnover, "suppliesExemptFromTax", amount(f.exempt));
  }
  // the 5-Rappen roundings are revenue at no rate: taken off under "various", so that the
  // taxable revenue is the sum of the rates
  if (money::Rappen rounding = method.netRates ? f.rounding : form.rounding; rounding != 0) {
    auto various = child(turnover, "variousDeduction");
    text(various, "amountVariousDeduction", amount(rounding));
    text(various, "descriptionVariousDeduction", "Rundungen auf 5 Rappen");
  }

  if (!method.netRates) {
    auto eff = child(root, "effectiveReportingMethod");
    text(eff, "grossOrNet", "1");
    for (auto& r : form.rates) {
      auto s = child(eff, "suppliesPerTaxRate");
      text(s, "taxRate", percent(r.rate));
      text(s, "turnover", amount(r.revenue));
    }
    const InputTax& in_ = in.input;
    const std::pair<const char*, money::Rappen> inputs[] = {{"inputTaxMaterialAndServices", in_.material},
                                                             {"inputTaxInvestments", in_.investments},
                                                             {"subsequentInputTaxDeduction", in_.subsequent},
                                                             {"inputTaxCorrections", in_.corrections},
                                                             {"inputTaxReductions", in_.reductions}};
    for (auto& [name, value] : inputs)
      if (value != 0) text(eff, name, amount(value));
  } else {
    // from 2025 the ESTV names each net tax rate by its activity; with the codes at hand the
    // file says which activity each revenue belongs to
    bool byActivity = !net.empty() && std::all_of(net.begin(), net.end(), [](auto& n) { return !n.rate.activity.empty(); });
    auto m = child(root, byActivity ? "simpleTaxRateMethod" : "netTaxRateMethod");
    for (auto& n : net) {
      auto s = child(m, "suppliesPerTaxRate");
      if (byActivity) {
        std::string code = n.rate.activity;
        code.insert(0, 5 - std::min<size_t>(5, code.size()), '0');
        text(s, "activityID", code);
      }
      text(s, "taxRate", percent(n.rate.rate));
      text(s, "turnover", amount(n.turnover));
    }
  }
  // the tax as the ESTV computes it (turnover × rate), less the input tax
  text(root, "payableTax", amount(method.netRates ? taxDue(f, method) : form.tax() - in.input.total()));

  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}
}  // namespace billing
