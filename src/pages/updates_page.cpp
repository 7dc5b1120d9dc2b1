/*
 * Serves the updates page and its actions: searching, installing, going back and saving channel
 * and location. What was found and whether an update runs is kept by the update module; the page
 * reads it through update::state(). Searching, saving and refused actions lead back to /updates
 * with a message. A finished install or rollback first fills the response with a waiting page and
 * only then plans the restart, so the browser has a script that finds the restarted program.
 */
#include "pages/updates_page.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/http_client.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "store/format.h"
#include "store/local_config.h"
#include "store/model.h"
#include "store/store.h"
#include "update/check.h"
#include "update/install.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"

namespace pages {

using nlohmann::json;

namespace {
void updatesPage(App& app, const Request& r, Response& w) {
  update::State s = update::state();
  // dates as the user set them (the page works without data too)
  auto data = app.store ? app.store->Get() : nullptr;
  // Without data the format name is empty, and dateFormat decides what that means.
  auto df = fmtx::dateFormat(data ? data->Setting("date_format") : "");
  LocalConfig local = loadLocal(app.dir);
  bool canRollback = false;
  if (auto exe = paths::executablePath()) {
    std::error_code ec;
    auto before = *exe;
    // Appended to the file name itself, not as a folder: "tarvolin" is looked for as
    // "tarvolin.vorher". The error code keeps an unreadable folder from throwing; the page then
    // offers no way back.
    before += ".vorher";
    canRollback = std::filesystem::exists(before, ec);
  }
  json avail = nullptr;
  if (s.available) {
    json neu = json::array();
    for (auto& n : s.available->neu) neu.push_back(n);
    avail = {{"Version", s.available->version},
             {"Test", s.available->kanal == "test"},
             {"Datum", s.available->datum.empty() ? "" : fmtx::date(s.available->datum, df)},
             {"Neu", neu},
             {"HasNeu", !neu.empty()}};
  }
  json log = json::array();
  auto entries = update::updateLog(app.dir);
  // Walked from the end, so the entry logged last is on top.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    log.push_back({{"Zeit", fmtx::datetime(it->Zeit, df)},
                   {"Art", it->Art},
                   {"Von", it->Von},
                   {"Nach", it->Nach},
                   {"Sicherung", it->Sicherung}});
  // A time of zero since the epoch stands for "not checked yet". "UpToDate" needs a check that
  // ran, gave no error and found nothing, so a failed search does not claim it.
  bool checked = s.checked.time_since_epoch().count() != 0;
  json v{{"Version", kAppVersion},
         {"Avail", avail},
         {"Checked", checked ? clk::formatLocal(s.checked, "%H:%M") : ""},
         {"CheckErr", s.err},
         {"UpToDate", checked && s.err.empty() && !s.available},
         {"Busy", s.busy},
         {"KanalTest", update::updateKanal(app.dir) == "test"},
         {"Ort", update::updateOrt(app.dir)},
         {"OrtEigen", !local.UpdateLocation.empty()},
         {"Platform", update::kPlatform},
         {"CanRollback", canRollback},
         {"Log", log},
         {"HasLog", !log.empty()}};
  render(app, w, r, "updates", "Updates", v, "updates");
}

void checkNow(App& app, const Request& r, Response& w) {
  // Three outcomes: an error, a found version, or an empty value, which means there is nothing
  // newer.
  auto got = update::checkUpdates(app.dir);
  if (!got) {
    fail(w, r, "/updates", got.error());
    return;
  }
  if (*got) back(w, r, "/updates", "Version " + (*got)->version + " ist verfügbar.");
  else back(w, r, "/updates", std::string("Tarvolin ist auf dem neusten Stand (Version ") + kAppVersion + ").");
}

void saveSettings(App& app, const Request& r, Response& w) {
  Form f(r);
  std::string ort = fmtx::trimText(f.get("ort"));
  while (!ort.empty() && ort.back() == '/') ort.pop_back();
  if (ort == update::defaultOrt()) ort.clear();
  // the host as parsed counts, not the text: "http://127.0.0.1@host" goes to host
  if (f.has("ort") && !ort.empty() && !http::secureOrLoopback(ort)) {
    fail(w, r, "/updates", "Der Update-Ort muss mit https:// beginnen.");
    return;
  }
  auto st = updateLocal(app.dir, [&](LocalConfig& local) -> Status {
    // An unknown or absent channel leaves the stored one as it is, and the location changes only
    // when the form has the field.
    if (auto k = f.get("kanal"); k == "test" || k == "stabil") local.UpdateChannel = k;
    if (f.has("ort")) local.UpdateLocation = ort;
    return {};
  });
  if (!st) {
    fail(w, r, "/updates", "Update-Einstellungen nicht gespeichert: " + st.error().msg);
    return;
  }
  // The offer found so far came from the old channel or location, so it must not stay on the page
  // after the change.
  update::clearAvailable();
  back(w, r, "/updates", "Update-Einstellungen gespeichert.");
}
std::string jsString(const std::string& s) {
  // a JSON string literal is a valid script string; "<" is escaped so it cannot close the script
  std::string out = nlohmann::json(s).dump();
  std::string safe;
  for (char c : out) safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
  return safe;
}

// The script asks /api/ping until the wanted version answers. With an empty `version` it waits for
// one that differs from the program now running. A failed request is expected while the server is
// down and only leads to the next try 800 ms later. After 60 tries the text changes, but the
// asking goes on.
void restartPage(Response& w, const std::string& version, const std::string& message) {
  std::string page = R"(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Tarvolin startet neu</title>
<link rel="stylesheet" href="/static/app.css"></head>
<body><main class="main"><div class="card narrow center"><h1>Update</h1><p id="msg">Tarvolin startet neu … bitte einen Moment.</p></div></main>
<script>
var want = )" + jsString(version) + R"(, own = )" + jsString(kAppVersion) + R"(, message = )" + jsString(message) + R"(, tries = 0;
function ask() {
  tries++;
  if (tries > 60) document.getElementById("msg").textContent = "Das dauert ungewöhnlich lange. Bitte Tarvolin 3 über das Programm-Symbol neu öffnen.";
  fetch("/api/ping", {cache: "no-store"}).then(function (r) { return r.json(); }).then(function (j) {
    if ((want !== "" && j.version === want) || (want === "" && j.version !== own)) {
      location.href = "/updates?ok=" + encodeURIComponent(message);
    } else { setTimeout(ask, 800); }
  }).catch(function () { setTimeout(ask, 800); });
}
setTimeout(ask, 1200);
</script></body></html>
)";
  w.html(200, page);
}

// The 700 ms let the response reach the browser before the server stops. The server is stopped
// before the new process starts, so that the port is free for it. `exe` is copied because the
// caller has returned by then, while `app` is a reference and must live until the process ends.
// _Exit runs no destructors or exit handlers, so nothing may rely on them for saving.
void restartSoon(App& app, const std::string& exe) {
  std::thread([&app, exe] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    app.restarting = true;
    if (app.stopServer) app.stopServer();
    (void)proc::startDetached(exe, {"--ohne-browser"});
    std::_Exit(0);
  }).detach();
}

void install(App& app, const Request& r, Response& w) {
  Form f(r);
  std::shared_ptr<const update::Manifest> m;
  // On false the busy mark belongs to another install and must not be cleared here. On true it is
  // ours: the refusals below clear it, while a success keeps it until the process ends.
  if (!update::startBusy(m)) {
    fail(w, r, "/updates", "Ein Update läuft bereits.");
    return;
  }
  // The posted version must be the one now on offer, so a page left open cannot install a version
  // other than the one it showed.
  if (!m || f.get("version") != m->version) {
    update::clearBusy();
    fail(w, r, "/updates", "Bitte zuerst nach Updates suchen.");
    return;
  }
  std::string exe = update::exePath();
  if (auto st = update::installSteps(exe, *m, app.store.get(), app.dir); !st) {
    update::clearBusy();
    logx::info("Update auf {} fehlgeschlagen: {}", m->version, st.error().msg);
    fail(w, r, "/updates",
         st.error().msg + ". Es wurde nichts verändert – Tarvolin läuft weiter mit Version " + kAppVersion + ".");
    return;
  }
  restartPage(w, m->version, "Update auf Version " + m->version + " installiert.");
  restartSoon(app, exe);
}

void rollback(App& app, const Request& r, Response& w) {
  std::string exe = update::exePath();
  auto res = update::rollbackSteps(exe, app.store.get(), app.dir);
  if (!res) {
    fail(w, r, "/updates", res.error());
    return;
  }
  std::string msg = "Zurück auf Version " + res->target + ".";
  if (!res->restored.empty()) msg += " Die Daten von vor dem Update wurden zurückgeholt.";
  // "vorher" as target means there is no version number to wait for, so the waiting page gets an
  // empty text and accepts any version other than the present one.
  restartPage(w, res->target == "vorher" ? "" : res->target, msg);
  restartSoon(app, exe);
}
}  // namespace

void updateArea(Router& rt) {
  auto& entry = rt.menu(150, "Updates", "/updates", "updates", "M12 3v12M7 10l5 5 5-5M4 21h16");
  // Keeps the entry usable without data; the handlers above accept a missing store too.
  entry.needsData = false;
  // the page itself shows the offer
  entry.badge = [](const Data*, const std::string& active) {
    return active != "updates" && update::availableUpdate() ? std::string("1") : std::string();
  };
  rt.add("POST", "/updates/installieren", Guard::PostAny, install);
  rt.add("POST", "/updates/zurueck", Guard::PostAny, rollback);
  rt.add("GET", "/updates", Guard::None, updatesPage);
  rt.add("POST", "/updates/suchen", Guard::PostAny, checkNow);
  rt.add("POST", "/updates/einstellungen", Guard::PostAny, saveSettings);
}
}  // namespace pages
