/*
 * Shows where the data lie, hands out backups and brings data in from four sources: an older
 * program's file, an upload, an automatic backup and a cloud copy. Uploads and cloud copies are
 * both opened by billing::readBackup and then go through takeBackup, which restores the parts in a
 * fixed order. Found files and automatic backups go straight to the store. The page has to work
 * before any data exist and even without a store, so its handlers check for both.
 */
#include "pages/data_page.h"
#include "pages/cloud_copy.h"
#include "cloud/copies.h"

#include <nlohmann/json.hpp>

#include "billing/archive.h"
#include "billing/backup.h"
#include "documents/logos.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "reports/rapport_files.h"
#include "store/format.h"
#include "store/store.h"
#include "store/takeover.h"
#include "http/app.h"
#include "http/form.h"
#include "http/guards.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"
#include "platform/files.h"

namespace pages {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
void dataPage(App& app, const Request& r, Response& w) {
  // Both the store and its data may be missing here; the page then renders with empty lists and no
  // warning.
  std::shared_ptr<const Data> d = app.store ? app.store->Get() : nullptr;
  json candidates = json::array();
  for (auto& c : FindTarvolin2()) {
    candidates.push_back({{"Path", c.Path},
                          {"Label", c.Label},
                          {"ModTime", clk::formatLocal(c.ModTime, "%d.%m.%Y %H:%M")},
                          {"Customers", c.Customers},
                          {"Machines", c.Machines},
                          {"Rentals", c.Rentals},
                          {"Invoices", c.Invoices},
                          {"Rapports", c.Rapports}});
  }
  json backups = json::array();
  if (app.store)
    for (auto& b : app.store->Backups()) backups.push_back(b);
  json v{{"Candidates", candidates},
         {"HasCandidates", !candidates.empty()},
         {"Backups", backups},
         {"HasBackups", !backups.empty()},
         {"Dir", fsx::u8text(app.dir)},
         {"BackupDir", fsx::u8text(app.dir / "Sicherungen")},
         {"Warn", d && d->tv3_meta.local_changes},
         {"Copy", copyLine(app)}};
  render(app, w, r, "daten", "Daten und Sicherung", v, "daten");
}

// Hands out the bare data file as the store reads it, without logos or archive; downloadAll is the
// fuller counterpart.
void download(App& app, const Request& r, Response& w) {
  if (!app.store || !app.store->Get()) {
    fail(w, r, "/daten", "Es sind noch keine Daten vorhanden.");
    return;
  }
  auto bytes = app.store->ReadDataFile();
  if (!bytes) {
    fail(w, r, "/daten", "Sicherung nicht möglich: " + bytes.error().msg);
    return;
  }
  w.status = 200;
  w.setHeader("Content-Type", "application/json");
  w.setHeader("Content-Disposition",
              "attachment; filename=\"Tarvolin-Sicherung-" + clk::localDate(clk::now()) + ".json\"");
  w.body = std::move(*bytes);
}

// "Alles sichern": the data file with the logos and their settings in one ZIP.
void downloadAll(App& app, const Request& r, Response& w) {
  if (!app.store || !app.store->Get()) return fail(w, r, "/daten", "Es sind noch keine Daten vorhanden.");
  // The books come as a pair from a single read, and both halves go into the ZIP together with the
  // logo folder and the archive folder.
  auto books = app.store->ReadBooks();
  if (!books) return fail(w, r, "/daten", "Sicherung nicht möglich: " + books.error().msg);
  auto zip = billing::backupZip(books->first, documents::logoDir(app.dir), app.dir / billing::kArchiveDir, books->second);
  if (!zip) return fail(w, r, "/daten", "Sicherung nicht möglich: " + zip.error().msg);
  w.status = 200;
  w.setHeader("Content-Type", "application/zip");
  w.setHeader("Content-Disposition",
              "attachment; filename=\"Tarvolin-Sicherung-" + clk::localDate(clk::now()) + ".zip\"");
  w.body = std::move(*zip);
}

}  // namespace

Status takeBackup(App& app, const billing::Restorable& backup, const std::string& origin) {
  // the documents as issued and, on a computer without one, the journal come back with the data
  if (auto st = billing::restoreArchive(app.dir / billing::kArchiveDir, backup.archive); !st) return st;
  if (auto st = app.store->AdoptJournal(backup.journal); !st) return st;
  if (auto st = app.store->ImportBytes(backup.data, origin); !st) return st;
  // By now the data are already imported, so a failure with the logos says so in its message; the
  // caller still treats it as an error, and the report files below aren't copied.
  if (auto st = billing::restoreLogos(documents::logoDir(app.dir), backup.logos); !st)
    return fail("Daten übernommen, aber: " + st.error().msg);
  // Needs the new data, since they are passed along for the copying, and therefore comes after the
  // import.
  if (auto d = app.store->Get()) reports::copyRapportFiles(app.dir, tv2DataDir(), *d);
  return {};
}

namespace {
// The import routes are registered with Guard::None, so this check stands in for the guard. On
// false the 403 is already written and the handler must return at once.
bool allowed(App& app, const Request& r, Response& w) {
  if (sameOrigin(r) && app.store) return true;
  w.text(403, "nicht erlaubt");
  return false;
}

void takeFound(App& app, const Request& r, Response& w) {
  if (!allowed(app, r, w)) return;
  Form f(r);
  std::string path = f.get("path");
  bool offered = false;
  // The posted path counts only if a fresh search finds it again. This keeps the form from naming
  // an arbitrary file, and also covers one that has vanished since the page was shown.
  for (auto& c : FindTarvolin2()) offered = offered || c.Path == path;
  if (!offered) {
    fail(w, r, "/daten", "Diese Datei wurde nicht gefunden.");
    return;
  }
  if (auto st = app.store->ImportPath(path); !st) {
    fail(w, r, "/daten", st.error());
    return;
  }
  logx::info("Daten übernommen aus {}", path);
  // The report files are looked for beside the chosen data file, while takeBackup takes them from
  // tv2DataDir().
  if (auto d = app.store->Get()) reports::copyRapportFiles(app.dir, fsx::u8path(path).parent_path(), *d);
  back(w, r, "/", "Daten aus Tarvolin 2 übernommen. Tarvolin 2 wurde nicht verändert.");
}

void takeUpload(App& app, const Request& r, Response& w) {
  if (!allowed(app, r, w)) return;
  Form f(r);
  // The pointer belongs to the form, so f must live until the content has been read.
  const UploadedFile* file = f.file("datei");
  if (!file) {
    fail(w, r, "/daten", "Bitte eine Sicherungsdatei wählen.");
    return;
  }
  if (file->content.size() > kImportLimit) {
    fail(w, r, "/daten", "Die Datei ist zu gross (mehr als 200 MB).");
    return;
  }
  // a ZIP of "Alles sichern" brings the logos along; a bare data file only the data
  auto backup = billing::readBackup(file->content);
  if (!backup) return fail(w, r, "/daten", backup.error());
  if (auto st = takeBackup(app, *backup, "Hochgeladen: " + file->filename); !st) return fail(w, r, "/daten", st.error());
  logx::info("Daten übernommen aus hochgeladener Datei {}", file->filename);
  // The message depends on whether the backup brought logos; a bare data file has none.
  back(w, r, "/", backup->logos.empty() ? "Sicherung übernommen. Der vorherige Stand wurde vorher gesichert."
                                        : "Sicherung mit Logos übernommen. Der vorherige Stand wurde vorher gesichert.");
}

// One of the automatic backups becomes the current data, after a backup of the present state.
void restoreBackup(App& app, const Request& r, Response& w) {
  // The check comes before the name is read, and the store itself resolves the name to a backup.
  if (!allowed(app, r, w)) return;
  std::string name = Form(r).get("name");
  if (auto st = app.store->RestoreBackup(name); !st) return fail(w, r, "/daten", st.error());
  logx::info("Sicherung {} zurückgeholt", name);
  back(w, r, "/", "Sicherung «" + name + "» zurückgeholt. Der vorherige Stand wurde vorher gesichert.");
}
// The data page's list of the copies in the cloud, and one of them back.
void versionsPage(App& app, const Request& r, Response& w) {
  auto list = cloud::listCopies(app.dir);
  if (!list) return fail(w, r, "/daten", "Die Sicherungen in der Cloud können nicht gelesen werden: " + list.error().msg);
  // The same template as for a new computer; the flag set to false tells it that this one already
  // has data and needs no codes.
  json v{{"Versions", versionRows(*list)}, {"Any", !list->empty()}, {"NewComputer", false}};
  render(app, w, r, "aus_cloud", "Sicherungen in der Cloud", v, "daten");
}

void restoreVersion(App& app, const Request& r, Response& w) {
  Form f(r);
  // Text that isn't a number becomes 0, and the fetch then decides about that id.
  int64_t id = std::atoll(f.get("version").c_str());
  auto zip = cloud::fetchCopy(app.dir, id);
  if (!zip) return fail(w, r, "/daten", "Die Sicherung wurde nicht übernommen: " + zip.error().msg);
  // Fetching and opening come before takeBackup, so a copy that can't be fetched or read leaves
  // everything as it was.
  auto copy = billing::readBackup(*zip);
  if (!copy) return fail(w, r, "/daten", "Die Sicherung wurde nicht übernommen: " + copy.error().msg);
  if (auto st = takeBackup(app, *copy, "Cloud-Sicherung " + std::to_string(id)); !st) return fail(w, r, "/daten", st.error());
  logx::info("Cloud-Sicherung {} zurückgeholt", id);
  back(w, r, "/", "Sicherung aus der Cloud zurückgeholt. Der vorherige Stand wurde vorher gesichert.");
}

}  // namespace

void dataArea(Router& rt) {
  // The menu entry is marked as not needing data, because this page is where a computer without
  // data gets some.
  rt.menu(140, "Daten & Sicherung", "/daten", "daten",
          "M4 6c0-1.7 3.6-3 8-3s8 1.3 8 3-3.6 3-8 3-8-1.3-8-3zM4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3")
      .needsData = false;
  rt.add("", "/daten", Guard::None, dataPage);
  rt.add("GET", "/daten/sicherung", Guard::None, download);
  rt.add("GET", "/daten/sicherung.zip", Guard::None, downloadAll);
  rt.add("POST", "/daten/zurueckholen", Guard::None, restoreBackup);
  rt.add("POST", "/daten/uebernehmen", Guard::None, takeFound);
  // 200u << 20 is 209715200 bytes, the 200 MB that takeUpload names in its message.
  rt.add("POST", "/daten/hochladen", Guard::None, takeUpload, 200u << 20);
  rt.add("GET", "/daten/cloud-versionen", Guard::NeedData, versionsPage);
  rt.add("POST", "/daten/aus-cloud", Guard::Post, restoreVersion);
}
}  // namespace pages
