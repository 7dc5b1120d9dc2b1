#include "pages/first_run.h"

#include <nlohmann/json.hpp>

#include "docs/qrbill.h"
#include "store/format.h"
#include "store/json_out.h"
#include "store/model.h"
#include "store/store.h"
#include "store/takeover.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"

namespace {
const char* const kWelcomeFields[] = {"owner_name", "company_name", "street", "house_no", "zip",
                                      "city",       "phone",        "email",  "iban"};
}  // namespace

void welcomePage(App& app, const Request& r, Response& w) {
  if (app.store && app.store->Get()) {
    redirect(w, "/");
    return;
  }
  nlohmann::json v;
  v["Tv2"] = !FindTarvolin2().empty();
  // after a refused form the typed values come back with the error
  for (auto key : kWelcomeFields) v["F"][key] = queryValue(r, key);
  render(app, w, r, "willkommen", "Willkommen", v, "");
}

void welcomeSave(App& app, const Request& r, Response& w) {
  if (!app.store) {
    fail(w, r, "/willkommen", "Der Datenordner kann nicht geöffnet werden.");
    return;
  }
  if (app.store->Get()) {
    redirect(w, "/");
    return;
  }
  Form f(r);
  // a refused form comes back with what was typed
  std::string typed;
  for (auto key : kWelcomeFields)
    if (auto v = f.get(key); !v.empty()) typed += (typed.empty() ? "" : "&") + std::string(key) + "=" + fmtx::urlq(v);
  std::string again = typed.empty() ? "/willkommen" : "/willkommen?" + typed;
  std::string owner = fmtx::trimText(f.get("owner_name"));
  std::string company = fmtx::trimText(f.get("company_name"));
  if (owner.empty() && company.empty()) {
    fail(w, r, again, "Bitte deinen Namen oder den Namen deines Betriebs eintragen.");
    return;
  }
  std::string iban = fmtx::cleanIBAN(f.get("iban"));
  if (!iban.empty() && (iban.size() != 21 || !(iban.starts_with("CH") || iban.starts_with("LI")))) {
    fail(w, r, again,
         "Die IBAN muss eine Schweizer IBAN mit 21 Zeichen sein (CH…). Du kannst sie auch später eintragen.");
    return;
  }
  // A typing error would end up on every QR bill, which no bank accepts.
  if (!iban.empty() && !fmtx::ibanChecksumOK(iban)) {
    fail(w, r, again, "Die IBAN ist ungültig (Prüfziffer stimmt nicht).");
    return;
  }
  if (!iban.empty()) {
    QRAddress sender;
    sender.Name = company.empty() ? owner : company;
    sender.Zip = f.get("zip");
    sender.City = f.get("city");
    if (!addressComplete(sender)) {
      fail(w, r, again, kSenderIncomplete);
      return;
    }
  }
  Data d;
  d.next_id = 1;
  auto& s = d.settings;
  s["company_name"] = jsonText(company);
  s["owner_name"] = jsonText(owner);
  s["iban"] = jsonText(iban);
  s["payment_days"] = "30";
  s["vat_rate"] = "0";
  s["labor_rate"] = "0";
  s["round5"] = "true";
  s["auto_bill_on_invoice"] = "true";
  s["date_format"] = jsonText("dd.mm.yyyy");
  s["invoice_footer"] = jsonText("Vielen Dank für Ihren Auftrag.");
  s["offer_footer"] = jsonText("Wir freuen uns auf Ihren Auftrag.");
  for (auto key : {"street", "house_no", "zip", "city", "phone", "email"}) s[key] = jsonText(fmtx::trimText(f.get(key)));
  if (auto st = app.store->Replace(std::move(d), "Neu begonnen"); !st) {
    fail(w, r, "/willkommen", st.error());
    return;
  }
  back(w, r, "/",
       "Willkommen bei Tarvolin! Als Nächstes: Maschinen und Kunden erfassen. Dein Logo kannst du unter "
       "Einstellungen → Logos hochladen.");
}
