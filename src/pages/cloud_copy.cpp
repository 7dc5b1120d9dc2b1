/*
 * Switches the encrypted cloud copy on and off, sends one on request, hands out the emergency
 * sheet as a PDF and fills a computer without books from a cloud copy. Switching on takes two
 * posts to copySteps: the first shows a recovery code, the second must bring back its last group.
 * The switch and the codes are read from the local config under app.dir, while the books come from
 * app.store through copyPacker. fromCloud works the other way round, from a code pair over a
 * fetched ZIP to the adopted books. Failures lead back to the settings or the welcome page with a
 * message.
 */
#include "pages/cloud_copy.h"

#include <nlohmann/json.hpp>

#include "billing/backup.h"
#include "cloud/copies.h"
#include "documents/emergency_sheet.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "store/format.h"
#include "store/local_config.h"
#include "store/store.h"

namespace pages {
using nlohmann::json;

namespace {
// The service's "2026-12-18T13:02:00Z" in local time.
std::string localTime(const std::string& utc) { return fmtx::datetime(utc, fmtx::DateFormat::DotLong); }

// KB are rounded up so that a small copy never shows as 0 KB: 1 byte gives (1 + 1023) / 1024 = 1
// KB, 1025 bytes give 2 KB. From 1048576 bytes on, the size shows as "1.0 MB" with one decimal.
std::string sizeText(int64_t bytes) {
  char buf[32];
  if (bytes >= (1 << 20)) std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  else std::snprintf(buf, sizeof buf, "%lld KB", static_cast<long long>((bytes + 1023) / 1024));
  return buf;
}


// The page that shows the recovery code and asks for its last group.
void codePage(App& app, const Request& r, Response& w, const std::string& code, const std::string& error) {
  // seven groups to a line, the line's dash at its end
  json v{{"Line1", code.substr(0, 35)}, {"Line2", code.size() > 35 ? code.substr(35) : ""}};
  // An empty error is the first showing. After a wrong last group the same template comes again
  // with the same code, so the user can compare and retry without starting over.
  if (error.empty()) render(app, w, r, "cloud_sicherung", "Cloud-Sicherung einschalten", v, "einstellungen");
  else renderRefused(app, w, r, error, "cloud_sicherung", "Cloud-Sicherung einschalten", v, "einstellungen");
}

// One route serves the three buttons; the form field "schritt" picks the branch, and an unknown
// value falls through to the refusal at the end.
void copySteps(App& app, const Request& r, Response& w) {
  Form f(r);
  std::string step = f.get("schritt");
  if (step == "einschalten") {
    auto code = cloud::offerCopyKey(app.dir);
    if (!code) return fail(w, r, "/einstellungen", code.error());
    return codePage(app, r, w, *code, "");
  }
  if (step == "bestaetigen") {
    // On a refused confirmation the code is read back from the local config rather than from the
    // form, so the browser needn't send it. With no code stored there is nothing to show again,
    // and the error goes to the settings page.
    if (auto st = cloud::confirmCopyKey(app.dir, f.get("letzte_gruppe")); !st) {
      std::string code = cloud::shownRecoveryCode(loadLocal(app.dir));
      if (code.empty()) return fail(w, r, "/einstellungen", st.error());
      return codePage(app, r, w, code, st.error().msg);
    }
    logx::info("Cloud-Sicherung eingeschaltet");
    // The hook is optional and is called after the confirmation has succeeded, so whoever listens
    // finds the new state in place.
    if (app.copyChanged) app.copyChanged();
    return back(w, r, "/einstellungen",
                "Cloud-Sicherung eingeschaltet. Die erste Sicherung wird jetzt verschlüsselt gesendet; das "
                "Notfallblatt gut aufbewahren.");
  }
  if (step == "ausschalten") {
    if (auto st = cloud::switchCopiesOff(app.dir); !st) return fail(w, r, "/einstellungen", st.error());
    logx::info("Cloud-Sicherung ausgeschaltet");
    return back(w, r, "/einstellungen",
                "Cloud-Sicherung ausgeschaltet. Die bisherigen Sicherungen bleiben in der Cloud.");
  }
  fail(w, r, "/einstellungen", "Unbekannter Schritt.");
}

void copyNow(App& app, const Request& r, Response& w) {
  // With the app's own hook set, the sending goes through it; otherwise this request packs and
  // sends the books itself and waits for the result.
  auto st = app.copyNow ? app.copyNow() : cloud::sendCopy(app.dir, copyPacker(app.store));
  if (!st) return fail(w, r, "/einstellungen", "Cloud-Sicherung fehlgeschlagen: " + st.error().msg);
  back(w, r, "/einstellungen", "Cloud-Sicherung gesendet.");
}

void emergencySheet(App& app, const Request& r, Response& w) {
  LocalConfig local = loadLocal(app.dir);
  std::string code = cloud::shownRecoveryCode(local);
  if (code.empty()) return fail(w, r, "/einstellungen", "Die Cloud-Sicherung ist nicht eingeschaltet.");
  auto d = app.store->Get();
  // The sheet names the company, or the owner when the company name is empty. Without data or with
  // both empty, the name stays "" and the sheet is made all the same.
  std::string name = d ? d->Setting("company_name") : "";
  if (name.empty() && d) name = d->Setting("owner_name");
  auto pdf = documents::emergencySheetPDF(code, local.CloudCode, name, clk::formatLocal(clk::now(), "%d.%m.%Y"));
  if (!pdf) return fail(w, r, "/einstellungen", pdf.error());
  w.status = 200;
  w.setHeader("Content-Type", "application/pdf");
  w.setHeader("Content-Disposition", "attachment; filename=\"Tarvolin-Notfallblatt.pdf\"");
  // The PDF contains the recovery code, so the browser is told not to keep it in its cache.
  w.setHeader("Cache-Control", "no-store");
  w.body = std::move(*pdf);
}

// A new computer: the versions, or the newest (or the chosen) taken over.
void fromCloud(App& app, const Request& r, Response& w) {
  if (!app.store) return fail(w, r, "/willkommen", "Der Datenordner kann nicht geöffnet werden.");
  // Existing books must not be overwritten from here, so a computer that already has data is sent
  // to the start page before any code is read.
  if (app.store->Get()) return redirect(w, "/");
  Form f(r);
  std::string code = f.get("betriebscode"), recovery = f.get("wiederherstellungscode");
  auto list = cloud::listCopiesFor(code, recovery);
  if (!list) return fail(w, r, "/willkommen", list.error());
  if (list->empty()) return fail(w, r, "/willkommen", "Für diesen Betrieb liegt noch keine Sicherung in der Cloud.");
  // With "zeigen" set, the post merely lists the versions. Both codes go to the template because
  // the next post is handled from scratch and needs them again.
  if (!f.get("zeigen").empty()) {
    json v{{"Versions", versionRows(*list)}, {"Any", true}, {"NewComputer", true}, {"Code", code}, {"Recovery", recovery}};
    return render(app, w, r, "aus_cloud", "Daten aus der Tarvolin Cloud holen", v, "");
  }
  // Without a chosen version the first entry is taken, which the empty check above guarantees to
  // exist. The list is newest first.
  int64_t id = f.get("version").empty() ? list->front().id : std::atoll(f.get("version").c_str());
  auto zip = cloud::fetchCopyFor(code, recovery, id);
  if (!zip) return fail(w, r, "/willkommen", zip.error());
  auto copy = billing::readBackup(*zip);
  if (!copy) return fail(w, r, "/willkommen", copy.error());
  // the copy is whole and opened: the lost computer's secret ends, then the books are taken over
  if (auto st = cloud::takeOverBusiness(app.dir, code, recovery); !st) return fail(w, r, "/willkommen", st.error());
  if (auto st = billing::adoptBooks(*app.store, *copy); !st) return fail(w, r, "/willkommen", st.error());
  std::string at;
  for (auto& c : *list)
    if (c.id == id) at = localTime(c.at);
  logx::info("Daten aus der Cloud-Sicherung {} übernommen", id);
  if (app.cloudNow) app.cloudNow();
  back(w, r, "/",
       "Daten aus der Tarvolin Cloud übernommen (Sicherung vom " + at +
           "). Der bisherige Computer ist von der Cloud getrennt; die Cloud-Sicherung läuft von hier aus weiter.");
}
}  // namespace

// Shared by the new computer's list and the data page. "First" is true for index 0 alone, so the
// caller must pass the newest copy in front.
json versionRows(const std::vector<cloud::CopyInfo>& list) {
  json rows = json::array();
  for (size_t i = 0; i < list.size(); ++i)
    rows.push_back({{"Id", list[i].id}, {"At", localTime(list[i].at)}, {"Size", sizeText(list[i].size)}, {"First", i == 0}});
  return rows;
}

// The packer holds a weak pointer, so keeping one for later doesn't keep the store alive. Each
// call locks it anew, and the local shared pointer keeps the store in place until packing ends. A
// store that is gone and one without data give the same error.
cloud::Packer copyPacker(std::weak_ptr<Store> store) {
  return [store]() -> Result<cloud::Packed> {
    auto s = store.lock();
    if (!s || !s->Get()) return fail("Es sind noch keine Daten vorhanden.");
    auto packed = billing::packBooks(*s);
    if (!packed) return std::unexpected(packed.error());
    return cloud::Packed{std::move(packed->zip), std::move(packed->dataHash)};
  };
}

json copyLine(App& app) {
  auto s = cloud::copyState(loadLocal(app.dir), clk::now());
  return json{{"On", s.on}, {"Line", s.line}, {"Alarm", s.alarm}};
}

void cloudCopyArea(Router& rt) {
  rt.add("POST", "/einstellungen/cloud-sicherung", Guard::Post, copySteps);
  rt.add("POST", "/einstellungen/cloud-sicherung/jetzt", Guard::Post, copyNow);
  rt.add("GET", "/einstellungen/cloud-sicherung/notfallblatt", Guard::NeedData, emergencySheet);
  rt.add("POST", "/willkommen/aus-cloud", Guard::PostAny, fromCloud);
}
}  // namespace pages
