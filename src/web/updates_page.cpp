/*
 * Shows the update page, starts a search on request and stores the update settings. The page joins
 * the state held by the upd functions with the local settings and the update log. Searching and
 * saving both end in a redirect to this page, which then shows the new state.
 */
#include "web/updates_page.h"

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/paths.h"
#include "store/format.h"
#include "store/local_config.h"
#include "store/model.h"
#include "update/check.h"
#include "web/app.h"
#include "web/form.h"
#include "web/helpers.h"
#include "web/render.h"
#include "web/router.h"

using nlohmann::json;

namespace {
void updatesPage(App& app, const Request& r, Response& w) {
  upd::State s = upd::state();
  LocalConfig local = loadLocal(app.dir);
  bool canRollback = false;
  if (auto exe = paths::executablePath()) {
    std::error_code ec;
    // With the error code a failed lookup counts as "no backup" instead of throwing.
    canRollback = std::filesystem::exists(exe->string() + ".vorher", ec);
  }
  json avail = nullptr;
  if (s.available) {
    json neu = json::array();
    for (auto& n : s.available->neu) neu.push_back(n);
    avail = {{"Version", s.available->version},
             {"Test", s.available->kanal == "test"},
             {"Datum", s.available->datum.empty() ? "" : fmtx::date(s.available->datum, fmtx::DateFormat::DotLong)},
             {"Neu", neu},
             {"HasNeu", !neu.empty()}};
  }
  json log = json::array();
  auto entries = upd::updateLog(app.dir);
  // Walked backwards, so the entry written last stands on top.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    log.push_back({{"Zeit", fmtx::datetime(it->Zeit, fmtx::DateFormat::DotLong)},
                   {"Art", it->Art},
                   {"Von", it->Von},
                   {"Nach", it->Nach},
                   {"Sicherung", it->Sicherung}});
  // A time of zero means that no search has run yet. Up to date is claimed only after a search
  // that ended without an error and found nothing.
  bool checked = s.checked.time_since_epoch().count() != 0;
  json v{{"Version", kAppVersion},
         {"Avail", avail},
         {"Checked", checked ? clk::formatLocal(s.checked, "%H:%M") : ""},
         {"CheckErr", s.err},
         {"UpToDate", checked && s.err.empty() && !s.available},
         {"Busy", s.busy},
         {"KanalTest", upd::updateKanal(app.dir) == "test"},
         {"Ort", upd::updateOrt(app.dir)},
         {"OrtEigen", !local.UpdateOrt.empty()},
         {"Platform", upd::kPlatform},
         {"CanRollback", canRollback},
         {"Log", log},
         {"HasLog", !log.empty()}};
  render(app, w, r, "updates", "Updates", v, "updates");
}

void checkNow(App& app, const Request& r, Response& w) {
  // Two levels: the outer result tells whether the search worked, the inner one whether it found a
  // version.
  auto got = upd::checkUpdates(app.dir);
  if (!got) {
    fail(w, r, "/updates", got.error());
    return;
  }
  if (*got) back(w, r, "/updates", "Version " + (*got)->version + " ist verfügbar.");
  else back(w, r, "/updates", std::string("Tarvolin ist auf dem neusten Stand (Version ") + kAppVersion + ").");
}

void saveSettings(App& app, const Request& r, Response& w) {
  Form f(r);
  LocalConfig local = loadLocal(app.dir);
  // Any other value is ignored and the stored channel stays.
  if (auto k = f.get("kanal"); k == "test" || k == "stabil") local.UpdateKanal = k;
  if (f.has("ort")) {
    std::string ort = fmtx::trimText(f.get("ort"));
    while (!ort.empty() && ort.back() == '/') ort.pop_back();
    // The default place is stored as empty, so OrtEigen is true only for a place of the user's
    // own. Trailing slashes are cut first, otherwise the comparison would miss.
    if (ort == upd::defaultOrt()) ort.clear();
    if (!ort.empty() && !ort.starts_with("https://") && !ort.starts_with("http://127.0.0.1")) {
      // Returns before saveLocal, so a channel chosen in the same form is not stored either.
      fail(w, r, "/updates", "Der Update-Ort muss mit https:// beginnen.");
      return;
    }
    local.UpdateOrt = ort;
  }
  (void)saveLocal(app.dir, local);
  // A version found earlier came from the previous settings and must not be offered under the new
  // ones.
  upd::clearAvailable();
  back(w, r, "/updates", "Update-Einstellungen gespeichert.");
}
}  // namespace

void updateRoutes(Router& rt) {
  rt.add("GET", "/updates", Guard::None, updatesPage);
  rt.add("POST", "/updates/suchen", Guard::PostAny, checkNow);
  rt.add("POST", "/updates/einstellungen", Guard::PostAny, saveSettings);
}
