#include "pages/first_run.h"
#include "http/router.h"

#include <nlohmann/json.hpp>

#include "billing/business.h"
#include "store/format.h"
#include "store/model.h"
#include "store/store.h"
#include "store/takeover.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"

namespace pages {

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
  billing::NewBusiness in;
  in.owner_name = f.get("owner_name");
  in.company_name = f.get("company_name");
  in.street = f.get("street");
  in.house_no = f.get("house_no");
  in.zip = f.get("zip");
  in.city = f.get("city");
  in.phone = f.get("phone");
  in.email = f.get("email");
  in.iban = f.get("iban");
  auto d = billing::startBusiness(in);
  if (!d) {
    fail(w, r, again, d.error());
    return;
  }
  if (auto st = app.store->Replace(std::move(*d), "Neu begonnen"); !st) {
    fail(w, r, "/willkommen", st.error());
    return;
  }
  // the business links to the service at once: the employees' page shows its code right away
  if (app.cloudNow) app.cloudNow();
  back(w, r, "/",
       "Willkommen bei Tarvolin! Als Nächstes: Maschinen und Kunden erfassen. Dein Logo kannst du unter "
       "Einstellungen → Logos hochladen.");
}

void firstRunArea(Router& rt) {
  rt.add("GET", "/willkommen", Guard::None, welcomePage);
  rt.add("POST", "/willkommen", Guard::PostAny, welcomeSave);
}
}  // namespace pages
