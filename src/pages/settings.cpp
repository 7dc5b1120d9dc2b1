#include "pages/settings.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "docs/doc_model.h"
#include "platform/clock.h"
#include "store/format.h"
#include "store/json_out.h"
#include "store/local_config.h"
#include "store/modes.h"
#include "store/store.h"
#include "store/value_ops.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"
#include "platform/files.h"

using nlohmann::json;

namespace {
const char* const kTextKeys[] = {"company_name", "owner_name", "street",        "house_no",     "zip",
                                 "city",         "phone",      "email",         "website",      "vat_no",
                                 "iban",         "invoice_footer", "offer_footer", "date_format", "invoice_prefix"};
const char* const kNumberKeys[] = {"payment_days", "vat_rate", "labor_rate"};
const char* const kSwitchKeys[] = {"round5", "auto_bill_on_invoice"};
}  // namespace

void settingsPage(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  LocalConfig local = loadLocal(app.dir);
  bool eigen = rapportModus(d.get(), local) == "eigen" || qrModus(d.get(), local) == "eigen";
  json s = json::object();
  for (auto key : kTextKeys) s[key] = d->Setting(key);
  for (auto key : kNumberKeys) s[key] = d->Setting(key);
  s["iban"] = fmtx::fmtIBAN(d->Setting("iban"));
  s["round5"] = d->Setting("round5") == "ja";
  s["auto_bill_on_invoice"] = d->Setting("auto_bill_on_invoice") == "ja";
  // The choice shows the format the pages use, so that saving the page unchanged keeps it: a
  // known format the choice does not offer becomes an option of its own, an empty or unknown
  // value shows as the day.month.year the pages fall back to.
  std::string df = d->Setting("date_format");
  std::vector<std::string> offered{"dd-mm-yy", "dd.mm.yyyy", "dd.mm.yy"};
  if (std::find(offered.begin(), offered.end(), df) == offered.end()) {
    if (df == "dd-mm-yyyy" || df == "yyyy-mm-dd") offered.push_back(df);
    else df = "dd.mm.yyyy";
  }
  json formats = json::array();
  for (auto& value : offered)
    formats.push_back({{"Value", value},
                       {"Shown", fmtx::date("2026-09-16", fmtx::dateFormat(value))},
                       {"Selected", df == value}});
  json v{{"S", s},
         {"Formats", formats},
         {"Eigen", eigen},
         {"QrEigen", !d->Setting("qr_server_url").empty()},
         {"RapportEigen", !d->Setting("rapport_url").empty()},
         {"CloudCode", local.CloudCode},
         {"Haupt", local.Hauptprogramm},
         {"Seit", local.SeitWann.empty() ? "" : fmtx::datetime(local.SeitWann, fmtx::DateFormat::DotLong)},
         {"Connected", !local.CloudCode.empty()}};
  render(app, w, r, "einstellungen", "Einstellungen", v, "einstellungen");
}

void settingsSave(App& app, const Request& r, Response& w) {
  Form f(r);
  std::string iban = fmtx::cleanIBAN(f.get("iban"));
  if (!iban.empty() && (iban.size() != 21 || !(iban.starts_with("CH") || iban.starts_with("LI")))) {
    fail(w, r, "/einstellungen", "Die IBAN muss eine Schweizer IBAN mit 21 Zeichen sein (CH…).");
    return;
  }
  // A typing error would end up on every QR bill, which no bank accepts.
  if (!iban.empty() && !fmtx::ibanChecksumOK(iban)) {
    fail(w, r, "/einstellungen", "Die IBAN ist ungültig (Prüfziffer stimmt nicht).");
    return;
  }
  for (auto [key, what] : {std::pair{"payment_days", "Die Zahlungsfrist"}, {"vat_rate", "Der MWST-Satz"},
                           {"labor_rate", "Der Ansatz Mannstunden"}})
    if (f.has(key) && !inputInRange(parseNum(f.get(key)))) {
      fail(w, r, "/einstellungen", outOfRangeText(what));
      return;
    }
  auto st = app.store->Update([&](Data& d) -> Status {
    for (auto key : kTextKeys) {
      if (!f.has(key)) continue;
      // a posted format that shows dates as the stored value does (say "dd.mm.yyyy" for an empty
      // one) leaves the stored value as it is
      if (std::string_view(key) == "date_format" &&
          fmtx::dateFormat(f.get(key)) == fmtx::dateFormat(d.Setting("date_format")))
        continue;
      d.settings[key] = jsonText(std::string_view(key) == "iban" ? iban : fmtx::trimText(f.get(key)));
    }
    for (auto key : kNumberKeys)
      if (f.has(key)) d.settings[key] = jsonout::esNumber(parseNum(f.get(key)));
    if (!f.get("bools").empty())
      for (auto key : kSwitchKeys) d.settings[key] = f.get(key).empty() ? "false" : "true";
    // the payment part needs a complete sender; without it a bank refuses the bill
    if (!d.Setting("iban").empty() && !addressComplete(creditorOf(d))) return fail(kSenderIncomplete);
    return {};
  });
  if (!st) {
    fail(w, r, "/einstellungen", st.error());
    return;
  }
  back(w, r, "/einstellungen", "Einstellungen gespeichert.");
}

void infoPage(App& app, const Request& r, Response& w) {
  std::shared_ptr<const Data> d = app.store ? app.store->Get() : nullptr;
  LocalConfig local = loadLocal(app.dir);
  auto df = fmtx::dateFormat(d ? d->Setting("date_format") : "");
  json v{{"Version", kAppVersion},
         {"Dir", fsx::u8text(app.dir)},
         {"Schema", 1},
         {"RechtAm", local.RechtAm.empty() ? "" : fmtx::datetime(local.RechtAm, df)},
         {"ImportedFrom", d ? d->tv3_meta.imported_from : ""},
         {"ImportedAt", d && !d->tv3_meta.imported_at.empty() ? fmtx::datetime(d->tv3_meta.imported_at, df) : ""}};
  render(app, w, r, "info", "Über Tarvolin", v, "info");
}

void hauptprogrammSave(App& app, const Request& r, Response& w) {
  Form f(r);
  bool an = f.get("an") == "1";
  if (an && fmtx::trimText(f.get("bestaetigung")) != "UMSTEIGEN") {
    fail(w, r, "/einstellungen", "Zur Bestätigung bitte UMSTEIGEN eintippen.");
    return;
  }
  auto st = updateLocal(app.dir, [&](LocalConfig& local) -> Status {
    if (an) local.SeitWann = clk::rfc3339(clk::now());
    local.Hauptprogramm = an;
    return {};
  });
  if (!st) {
    fail(w, r, "/einstellungen", st.error());
    return;
  }
  back(w, r, "/einstellungen",
       an ? "Tarvolin 3 ist jetzt dein Hauptprogramm. Tarvolin 2 bitte nicht mehr verwenden."
          : "Tarvolin 3 ist wieder Testversion.");
}
