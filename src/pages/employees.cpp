#include "pages/employees.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cloud/cloud.h"
#include "cloud/employees.h"
#include "cloud/sync.h"
#include "store/format.h"
#include "store/local_config.h"
#include "store/modes.h"
#include "store/store.h"
#include "http/app.h"
#include "http/form.h"
#include "http/form_once.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"

namespace pages {

using nlohmann::json;

namespace {
bool hasPin(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() == 1;
  if (v.is_string()) return fmtx::parseNum(v.get<std::string>()) == 1;
  return false;
}

bool allowed(App& app) {
  auto d = app.store->Get();
  return cloud::serverDarfAendern(d.get(), loadLocal(app.dir));
}
}  // namespace

Status pushUsers(App& app, const std::map<std::string, std::string>& pins) {
  auto d = app.store->Get();
  LocalConfig local = loadLocal(app.dir);
  if (rapportModus(d.get(), local).empty()) return fail("Kein Rapport-Server verbunden (Internet?).");
  if (!cloud::serverDarfAendern(d.get(), local)) return std::unexpected(cloud::errNotMainProgram());
  json list = json::array();
  for (auto& e : d->employees) {
    json u{{"id", e.id}, {"login", e.login}, {"name", e.name}, {"active", e.active}};
    if (auto it = pins.find(e.id); it != pins.end()) u["pin"] = it->second;
    list.push_back(std::move(u));
  }
  json answer;
  if (auto st = cloud::serverCall(app.dir, d.get(), "PUT", "/api/admin/users", &list, {nullptr, &answer}); !st) return st;
  std::map<std::string, bool> pinSet;
  if (answer.is_object() && answer.contains("users") && answer["users"].is_array())
    for (auto& u : answer["users"])
      if (u.is_object() && u.contains("id") && u["id"].is_string()) pinSet[u["id"]] = u.contains("has_pin") && hasPin(u["has_pin"]);
  return app.store->Update([&](Data& data) -> Status {
    cloud::markUsersSynced(data, pinSet, now());
    return {};
  });
}

namespace {
void employees(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  LocalConfig local = loadLocal(app.dir);
  std::string modus = rapportModus(d.get(), local);
  std::string url = modus == "cloud" ? cloudURL() : modus == "eigen" ? d->Setting("rapport_url") : "";
  std::string edit = queryValue(r, "id");
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  json list = json::array();
  for (auto& e : d->employees)
    list.push_back({{"ID", e.id},
                    {"IDq", fmtx::urlq(e.id)},
                    {"Login", e.login},
                    {"Name", e.name},
                    {"Active", e.active},
                    {"PinSet", e.pin_set},
                    {"Synced", e.synced.empty() ? "" : fmtx::datetime(e.synced, df)},
                    {"Editing", !edit.empty() && edit == e.id}});
  json v{{"List", list},
         {"URL", url},
         {"Modus", modus},
         {"Code", local.CloudCode},
         {"DarfAendern", cloud::serverDarfAendern(d.get(), local)},
         {"TestPhase", modus == "eigen" && !local.MainProgram},
         {"Edit", edit},
         {"Token", once::newToken()}};
  render(app, w, r, "mitarbeiter", "Mitarbeiter", v, "mitarbeiter");
}

void employeeSave(App& app, const Request& r, Response& w) {
  Form f(r);
  cloud::EmployeeInput in;
  in.id = fmtx::trimText(f.get("id"));
  in.name = fmtx::trimText(f.get("name"));
  in.pin = fmtx::trimText(f.get("pin"));
  for (char c : f.get("login"))
    if (!std::isspace(static_cast<unsigned char>(c))) in.login += c;
  in.login = fmtx::lowerText(in.login);
  in.active = in.id.empty() || f.get("active") == "1";
  std::string ret = in.id.empty() ? "/mitarbeiter" : "/mitarbeiter?id=" + fmtx::urlq(in.id);
  if (!allowed(app)) {
    fail(w, r, ret, cloud::errNotMainProgram());
    return;
  }
  std::string savedId = in.id;
  std::string token = fmtx::trimText(f.get("form_token"));
  // a new employee once per form: the same form sent again answers with the first
  auto done = once::saveOnce(
      app, token, in.id.empty(),
      [](const Data& d, const App::FormMade& m) {
        return std::any_of(d.employees.begin(), d.employees.end(), [&](auto& e) { return e.id == m.text; });
      },
      [&](Data& d) -> Result<App::FormMade> {
        auto saved = cloud::saveEmployee(d, in);
        if (!saved) return std::unexpected(saved.error());
        savedId = *saved;
        return App::FormMade{0, *saved};
      });
  if (done.repeated) {
    back(w, r, "/mitarbeiter", "Mitarbeiter gespeichert – der Zugang fürs Handy ist bereit.");
    return;
  }
  if (!done.status) {
    fail(w, r, ret, done.status.error());
    return;
  }
  std::map<std::string, std::string> pins;
  if (!in.pin.empty()) pins[savedId] = in.pin;
  if (auto pushed = pushUsers(app, pins); !pushed) {
    fail(w, r, "/mitarbeiter",
         "Lokal gespeichert, aber noch nicht auf dem Server (" + pushed.error().msg + "). Bitte später «Mit Server abgleichen» klicken" +
             (in.pin.empty() ? "" : " und die PIN nochmals setzen") + ".");
    return;
  }
  back(w, r, "/mitarbeiter", "Mitarbeiter gespeichert – der Zugang fürs Handy ist bereit.");
}

void employeeDelete(App& app, const Request& r, Response& w) {
  Form f(r);
  std::string id = f.get("id");
  if (!allowed(app)) {
    fail(w, r, "/mitarbeiter", cloud::errNotMainProgram());
    return;
  }
  auto st = app.store->Update([&](Data& d) { return cloud::deleteEmployee(d, id); });
  if (!st) {
    fail(w, r, "/mitarbeiter", st.error());
    return;
  }
  if (!pushUsers(app, {})) {
    fail(w, r, "/mitarbeiter", "Gelöscht, aber der Server wurde nicht erreicht – der Zugang wird beim nächsten Abgleich gesperrt.");
    return;
  }
  back(w, r, "/mitarbeiter", "Mitarbeiter gelöscht – der Zugang auf dem Handy ist gesperrt.");
}

void employeeResync(App& app, const Request& r, Response& w) {
  if (auto st = pushUsers(app, {}); !st) {
    fail(w, r, "/mitarbeiter", st.error());
    return;
  }
  Status synced = app.syncServer ? app.syncServer(true) : cloud::Syncer(app.dir, app.store).syncServer(true);
  if (!synced) {
    fail(w, r, "/mitarbeiter", synced.error());
    return;
  }
  back(w, r, "/mitarbeiter", "Mitarbeiter, Kunden und Maschinen sind auf dem Server aktuell.");
}
}  // namespace

void employeeArea(Router& rt) {
  rt.menu(120, "Mitarbeiter", "/mitarbeiter", "mitarbeiter",
          "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21v-1a8 8 0 0 1 16 0v1");
  rt.add("", "/mitarbeiter", Guard::NeedData, employees);
  rt.add("POST", "/mitarbeiter/speichern", Guard::Post, employeeSave);
  rt.add("POST", "/mitarbeiter/loeschen", Guard::Post, employeeDelete);
  rt.add("POST", "/mitarbeiter/abgleichen", Guard::Post, employeeResync);
}
}  // namespace pages
