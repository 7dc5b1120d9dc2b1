/*
 * Turns stored work reports into template values and handles the requests around them: list,
 * single report, photos, PDF, status change, fetch from the server and connection test. Each
 * handler that reads takes the store's data once and keeps it in d, because the reports it works
 * on are pointers into that data. Handlers for one stored report go through reportFor, which
 * either writes the 404 itself or has the files looked for before anything is built from them.
 * rapportRowOf makes the values for all three pages, also for reports that are still on the
 * server. The POST handlers render nothing themselves and end in back or fail.
 */
#include "pages/rapports.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "cloud/cloud.h"
#include "platform/log.h"
#include "documents/doc_model.h"
#include "documents/doc_pdf.h"
#include "reports/rapport_files.h"
#include "reports/rapport_pdf.h"
#include "reports/rapports.h"
#include "store/report_state.h"
#include "store/format.h"
#include "store/local_config.h"
#include "store/modes.h"
#include "store/store.h"
#include "store/takeover.h"
#include "store/money.h"
#include "http/app.h"
#include "pages/documents.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"

namespace pages {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// The result points into d.rapports, so it holds only while the caller keeps d. Without a match it
// is null; with duplicate ids the first one wins.
const Rapport* findRapport(const Data& d, const std::string& id) {
  for (auto& r : d.rapports)
    if (r.id == id) return &r;
  return nullptr;
}

// The content type of image bytes by their first bytes.
std::string sniff(const std::string& b) {
  if (b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "image/png";
  if (b.size() >= 3 && b.compare(0, 3, "\xFF\xD8\xFF") == 0) return "image/jpeg";
  // WebP sits in a RIFF container: "RIFF", a four-byte length, then "WEBP" at bytes 8 to 11. The
  // size check has to come first, because compare with a start position beyond the end of the
  // string throws.
  if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0) return "image/webp";
  if (b.size() >= 6 && (b.compare(0, 6, "GIF87a") == 0 || b.compare(0, 6, "GIF89a") == 0)) return "image/gif";
  // Unknown content gets the generic binary type instead of a guessed image type.
  return "application/octet-stream";
}

void sendImage(Response& w, std::string bytes) {
  w.status = 200;
  // The type is read from the bytes here, before the move below empties them.
  w.setHeader("Content-Type", sniff(bytes));
  // Keeps the browser from storing photos and signatures of customers; each view asks for them
  // again.
  w.setHeader("Cache-Control", "no-store");
  w.body = std::move(bytes);
}

// Goes through rapportState instead of comparing the status text, so the list, the row flags and
// the menu badge agree on what counts as open.
bool isOpen(const Rapport& r) { return rapportState(r.status) == RapportState::New; }
}  // namespace

// Tries the linked customer, then the label, then the free text. An id whose customer no longer
// exists falls through: with customer_id 12, no customer 12 and the label "Hof Nord", the answer
// is "Hof Nord".
std::string rapportWho(const Data& d, const Rapport& r) {
  if (r.customer_id != 0 && d.Customer(r.customer_id)) return d.CustomerName(r.customer_id);
  if (!r.customer_label.empty()) return r.customer_label;
  if (!r.customer_text.empty()) return r.customer_text;
  return "Kunde unbekannt";
}

// Sums and formats the raw JSON entries of the report in one pass per list. The report need not be
// in d: serverRapports passes one it has just built. d supplies the settings, the customer names
// and the rental that took the report over.
json rapportRowOf(App& app, const Data& d, const Rapport& r) {
  auto df = fmtx::dateFormat(d.Setting("date_format"));
  std::string summary;
  double machH = 0, laborH = 0;
  json machines = json::array(), labor = json::array(), material = json::array();
  // what the machines did: their hours, and what a machine billed by the hectare or load did in its unit
  std::vector<std::pair<std::string, double>> byUnit;
  for (size_t i = 0; i < r.machines.size(); ++i) {
    auto& raw = r.machines[i].raw;
    summary += (i ? ", " : "") + reports::rawStr(raw, "name");
    machH += reports::rawNum(raw, "hours");
    // Parsed without exceptions: broken JSON gives a discarded value, is_object is then false and
    // Timed becomes false instead of the page failing.
    auto o = json::parse(raw, nullptr, false);
    double qty = reports::rawNum(raw, "qty");
    std::string unit = reports::rawStr(raw, "unit");
    // Quantities are added per unit, in the order the units first appear. Entries of 3 ha, 4 Fuder
    // and 2 ha give ha 5 and Fuder 4. Units are compared exactly, so "ha" and "Ha" stay apart, and
    // a quantity without a unit is left out of the sum.
    if (qty != 0 && !unit.empty()) {
      auto it = std::find_if(byUnit.begin(), byUnit.end(), [&](auto& u) { return u.first == unit; });
      if (it == byUnit.end()) byUnit.emplace_back(unit, qty);
      else it->second += qty;
    }
    // Empty strings stand for values that were not recorded. Counter is empty only if both
    // readings are; a start of 1200 alone shows as "1200 – ".
    machines.push_back({{"Name", reports::rawStr(raw, "name")},
                        {"Hours", fmtx::num(reports::rawNum(raw, "hours"))},
                        {"Timed", o.is_object() && o.value("timed", false)},
                        {"Qty", qty != 0 ? fmtx::num(qty) : ""},
                        {"Unit", unit},
                        {"Counter", reports::rawStr(raw, "counter_start").empty() && reports::rawStr(raw, "counter_end").empty()
                                        ? ""
                                        : reports::rawStr(raw, "counter_start") + " – " + reports::rawStr(raw, "counter_end")},
                        {"Diesel", reports::rawNum(raw, "diesel") > 0 ? fmtx::num(reports::rawNum(raw, "diesel")) : ""}});
  }
  // Hours appear if there are some, or if no unit has anything to show. So 0 hours with 5 ha gives
  // "5 ha", 2 hours with 5 ha gives "2 Std. · 5 ha", and a report without machines still shows its
  // zero hours.
  std::string machUse = machH != 0 || byUnit.empty() ? fmtx::num(machH) + " Std." : "";
  for (auto& [unit, q] : byUnit) machUse += (machUse.empty() ? "" : " · ") + fmtx::num(q) + " " + unit;
  for (auto& l : r.labor) {
    laborH += reports::rawNum(l.raw, "hours");
    labor.push_back({{"Person", reports::rawStr(l.raw, "person")},
                     {"Pause", reports::rawNum(l.raw, "pause_min") != 0 ? fmtx::num(reports::rawNum(l.raw, "pause_min")) : ""},
                     {"Hours", fmtx::num(reports::rawNum(l.raw, "hours"))}});
  }
  // The entry's own text is preferred; its name is used only when that text is empty.
  for (auto& m : r.material)
    material.push_back({{"Text", reports::rawStr(m.raw, "text").empty() ? reports::rawStr(m.raw, "name") : reports::rawStr(m.raw, "text")},
                        {"Qty", fmtx::num(reports::rawNum(m.raw, "qty"))},
                        {"Unit", reports::rawStr(m.raw, "unit")}});
  int photos = 0, available = 0;
  bool sig = false;
  json photoList = json::array(), sigFile;
  for (auto& f : r.files) {
    std::string kind = reports::rawStr(f.raw, "kind"), fid = reports::rawStr(f.raw, "id");
    bool here = !reports::rapportFilePath(app.dir, r.id, f.raw).empty();
    // The bool adds 1 for a file that has a path and 0 otherwise; signatures count here too.
    available += here;
    json file{{"ID", fid}, {"IDq", fmtx::urlq(fid)}};
    // A signature is kept apart and not counted as a photo; every other kind is. With several
    // signatures the last one ends up in Sig.
    if (kind == "signature") {
      sig = true;
      sigFile = file;
    } else {
      ++photos;
      photoList.push_back(file);
    }
  }
  // 0 means that no rental has taken the report over, which is what HasRental tests below. The
  // loop does not stop at a match, so if several rentals list the id, the last one is shown.
  int64_t rentalId = 0;
  std::string rentalTotal, rentalDate;
  for (auto& rt : d.rentals)
    if (std::find(rt.rapport_ids.begin(), rt.rapport_ids.end(), r.id) != rt.rapport_ids.end()) {
      rentalId = rt.id;
      rentalTotal = fmtx::chf(Total(d, rt));
      rentalDate = fmtx::date(FirstDate(rt), df);
    }
  // FilesMissing compares against all files of the report: two photos and a signature with only
  // two found give FilesAvailable 2 and FilesMissing true. Sig stays null without a signature, so
  // HasSig has to be asked first.
  return json{{"ID", r.id},
              {"IDq", fmtx::urlq(r.id)},
              {"Date", fmtx::date(r.date, df)},
              {"Who", rapportWho(d, r)},
              {"Place", r.place},
              {"User", r.user_name},
              {"Description", r.description},
              {"Note", r.note},
              {"Summary", summary},
              {"Photos", photos},
              {"PhotoList", photoList},
              {"HasSig", sig},
              {"Sig", sigFile},
              {"SignName", r.sign_name},
              {"SignAt", r.sign_at.empty() ? "" : fmtx::datetime(r.sign_at, df)},
              {"MachUse", machUse},
              {"LaborH", fmtx::num(laborH)},
              {"Machines", machines},
              {"Labor", labor},
              {"Material", material},
              {"RentalID", rentalId},
              {"HasRental", rentalId != 0},
              {"RentalTotal", rentalTotal},
              {"RentalDate", rentalDate},
              {"FilesAvailable", available},
              {"FilesMissing", available < static_cast<int>(r.files.size())},
              {"Status", rapportStateText(rapportState(r.status))},
              {"Open", isOpen(r)},
              {"Taken", rapportState(r.status) == RapportState::Taken},
              {"Dismissed", rapportState(r.status) == RapportState::Dismissed}};
}

// Shows the open reports unless the query says show=all; any other value counts as open only.
// Total still counts all stored reports, whatever the filter leaves.
void rapports(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  bool all = queryValue(r, "show") == "all";
  std::vector<const Rapport*> list;
  for (auto& rp : d->rapports)
    if (all || isOpen(rp)) list.push_back(&rp);
  // Newest report date first and, within one date, the one received last first. Full ties keep the
  // order of the data.
  std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) {
    if (a->date != b->date) return a->date > b->date;
    return a->received > b->received;
  });
  json rows = json::array();
  for (auto* rp : list) rows.push_back(rapportRowOf(app, *d, *rp));
  LocalConfig local = loadLocal(app.dir);
  // An empty mode means that no server is set up; Configured and Cloud are both derived from this
  // one value.
  std::string modus = rapportModus(d.get(), local);
  json v{{"Rows", std::move(rows)},
         {"Show", all ? "all" : ""},
         {"All", all},
         {"Total", static_cast<int64_t>(d->rapports.size())},
         {"Configured", !modus.empty()},
         {"Haupt", cloud::serverDarfAendern(d.get(), local)},
         {"Cloud", modus == "cloud"}};
  render(app, w, r, "rapporte", "Arbeitsrapporte", v, "rapporte");
}

namespace {
// The report of the query's "id" with its files looked for, or a 404 answer.
const Rapport* reportFor(App& app, const Data& d, const Request& r, Response& w) {
  // Null tells the caller that the answer is already written, so it must return without touching
  // w. Otherwise the pointer lives as long as the caller's d.
  const Rapport* rp = findRapport(d, queryValue(r, "id"));
  if (!rp) {
    w.text(404, "404 page not found");
    return nullptr;
  }
  // Must run before the caller builds a row, image or PDF, since those look up the file paths on
  // disk.
  reports::ensureFiles(app.dir, d, *rp);
  return rp;
}

void rapportView(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Rapport* rp = reportFor(app, *d, r, w);
  if (!rp) return;
  render(app, w, r, "rapport", "Arbeitsrapport", json{{"Row", rapportRowOf(app, *d, *rp)}}, "rapporte");
}

// The query's f is only compared with the ids of this report's files. The path is made from the
// stored entry, so a request cannot name a path of its own.
void rapportFile(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Rapport* rp = reportFor(app, *d, r, w);
  if (!rp) return;
  std::string f = queryValue(r, "f");
  for (auto& file : rp->files) {
    if (reports::rawStr(file.raw, "id") != f) continue;
    fs::path p = reports::rapportFilePath(app.dir, rp->id, file.raw);
    // A file without a path is passed over, and the request ends in the 404 below unless another
    // entry has the same id.
    if (p.empty()) continue;
    auto img = reports::readRapportImage(p);
    // The file is there but cannot be used as an image, hence 422 with the reason instead of 404.
    if (!img) {
      w.text(422, img.error().msg);
      return;
    }
    sendImage(w, std::move(*img));
    return;
  }
  w.text(404, "404 page not found");
}

void rapportStatus(App& app, const Request& r, Response& w) {
  Form f(r);
  std::string id = f.get("id");
  bool undo = f.get("undo") == "1";
  // One function handles both directions, and undo picks which. An error comes back as the result
  // of Update and is shown on the list page.
  auto st = app.store->Update([&](Data& d) { return setRapportDismissed(d, id, undo); });
  if (!st) {
    fail(w, r, "/rapporte", st.error());
    return;
  }
  // A reopened report is shown again on its own page. A dismissed one leads to the list, where it
  // no longer appears by default because only open reports are listed.
  if (undo) back(w, r, "/rapporte/ansehen?id=" + fmtx::urlq(id), "Rapport wieder als offen markiert.");
  else back(w, r, "/rapporte", "Rapport abgelegt (wird nicht verrechnet).");
}

void rapportFetch(App& app, const Request& r, Response& w) {
  // An error here means the fetch as a whole failed. Single reports that could not be loaded are
  // no error: they are counted in second and only lengthen the message, as with first 3 and second
  // 1.
  auto res = reports::fetchRapportsDetail(app.dir, *app.store);
  if (!res) {
    fail(w, r, "/rapporte", res.error());
    return;
  }
  std::string msg = std::to_string(res->first) + " neue Rapporte abgeholt.";
  if (res->second > 0)
    msg += " " + std::to_string(res->second) + " konnten noch nicht geladen werden und bleiben auf dem Server.";
  back(w, r, "/rapporte", msg);
}

void rapportPing(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  json answer;
  if (auto st = cloud::serverCall(app.dir, d.get(), "GET", "/api/admin/ping", nullptr, {nullptr, &answer}); !st) {
    fail(w, r, "/rapporte", st.error());
    return;
  }
  bool cloudMode = rapportModus(d.get(), loadLocal(app.dir)) == "cloud";
  std::string msg = cloudMode ? "Verbindung zur Tarvolin Cloud in Ordnung." : "Verbindung zum Rapport-Server in Ordnung.";
  // The counts are optional: an answer without "rapports" still proves the connection and gives
  // just the short message.
  if (answer.is_object() && answer.contains("rapports")) {
    double n = 0, incomplete = 0, done = 0;
    if (answer["rapports"].is_array())
      for (auto& o : answer["rapports"]) {
        // Each entry carries a status and its number n. Entries {"new", 4} and {"done", 20} give
        // 4, 0 and 20; a repeated status adds up, an unknown one is ignored and a missing n counts
        // as 0.
        std::string s = reports::fileStr(o, "status");
        double c = o.is_object() && o.contains("n") ? reports::anyNum(o["n"]) : 0;
        if (s == "new") n += c;
        else if (s == "incomplete") incomplete += c;
        else if (s == "done") done += c;
      }
    msg += " Auf dem Server: " + fmtx::num(n) + " neu (warten aufs Abholen), " + fmtx::num(incomplete) +
           " noch nicht fertig vom Handy übertragen, " + fmtx::num(done) + " bereits abgeholt.";
    msg += " Aktive Handy-Zugänge: " + fmtx::num(answer.contains("users") ? reports::anyNum(answer["users"]) : 0) + ".";
  }
  logx::info("Rapport-Server ping: {}", answer.dump());
  back(w, r, "/rapporte", msg);
}

void rapportCopyAgain(App& app, const Request& r, Response& w) {
  // Comes first so that files already marked as tried are looked for again in the steps below.
  reports::clearFilesTried();
  auto d = app.store->Get();
  reports::copyRapportFiles(app.dir, tv2DataDir(), *d);
  for (auto& rp : d->rapports) reports::filesFromServer(app.dir, *d, rp);
  // The result of the first copy is dropped. Only these counts reach the message, so this call
  // must stay after both the old data folder and the server have been tried.
  auto [present, missing] = reports::copyRapportFiles(app.dir, {}, *d);
  std::string msg = "Fotos und Unterschriften: " + std::to_string(present) + " vorhanden";
  if (missing > 0) msg += ", " + std::to_string(missing) + " nicht gefunden. " + reports::tv2FileReport();
  back(w, r, "/rapporte?show=all", msg);
}

// Previews what waits on the server without storing it: each entry becomes a local Rapport that
// lives only for its row. A failed call is no error page; its text is shown in the page through
// FetchError.
void serverRapports(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  json list;
  json rows = json::array();
  std::string error;
  if (auto st = cloud::serverCall(app.dir, d.get(), "GET", "/api/admin/rapports", nullptr, {nullptr, &list}); !st) {
    error = st.error().msg;
  } else if (list.is_array()) {
    for (auto& e : list) {
      // Missing files or payload are replaced by an empty array or object, so an incomplete entry
      // still gets a row.
      json files = e.contains("files") ? e["files"] : json::array();
      Rapport rp = reports::rapportFromPayload(reports::fileStr(e, "id"), reports::fileStr(e, "user_name"), reports::fileStr(e, "received"),
                                      e.contains("payload") ? e["payload"] : json::object(), files);
      json row = rapportRowOf(app, *d, rp);
      json fileIds = json::array();
      // Lists every file of the entry, signatures included, by the escaped id that the link to the
      // server file needs.
      if (files.is_array())
        for (auto& f : files) fileIds.push_back({{"IDq", fmtx::urlq(reports::fileStr(f, "id"))}});
      row["Files"] = fileIds;
      row["Received"] = reports::fileStr(e, "received");
      rows.push_back(std::move(row));
    }
  }
  // Empty is set only when the call succeeded, so a failed connection is not shown as an empty
  // server.
  render(app, w, r, "rapporte_server", "Rapporte auf dem Server",
         json{{"Rows", rows}, {"FetchError", error}, {"Empty", rows.empty() && error.empty()}}, "rapporte");
}

void rapportPDF(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Rapport* rp = reportFor(app, *d, r, w);
  if (!rp) return;
  auto pdf = reports::rapportPDFBytes(app.dir, *d, *rp, rapportWho(*d, *rp));
  if (!pdf) {
    w.text(httpStatus(pdf.error(), 500), pdf.error().msg);
    return;
  }
  // Sent inline so that the browser can show it; the name built from date and customer serves for
  // saving.
  sendPDF(w, std::move(*pdf), documents::inlineDisposition(documents::pdfFileName("Rapport", rp->date, rapportWho(*d, *rp)) + ".pdf"));
}

// Passes an image from the server through to the browser. A failure answers 502, since the fault
// lies with the server behind this one, unlike the 404 and 422 for local files.
void serverRapportFile(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  auto img = reports::serverFile(app.dir, d.get(), queryValue(r, "f"));
  if (!img) {
    w.text(502, img.error().msg);
    return;
  }
  sendImage(w, std::move(*img));
}
}  // namespace

void rapportArea(Router& rt) {
  rt.menu(70, "Arbeitsrapporte", "/rapporte", "rapporte", "M9 4h6v3H9zM6 5h2M16 5h2v16H6V5M9 12l2 2 4-4").badge =
      [](const Data* d, const std::string&) {
        // Counts the new reports for the menu badge. d may be null here, and zero gives an empty
        // string instead of "0".
        size_t n = 0;
        if (d)
          for (auto& rp : d->rapports) n += rapportState(rp.status) == RapportState::New;
        return n ? std::to_string(n) : std::string();
      };
  // The handlers use the store's data without a null check and rely on these guards. The paths are
  // also written out in the back and fail calls above, so a renamed one must be changed there too.
  rt.add("GET", "/rapporte", Guard::NeedData, rapports);
  rt.add("GET", "/rapporte/ansehen", Guard::NeedData, rapportView);
  rt.add("GET", "/rapporte/datei", Guard::NeedData, rapportFile);
  rt.add("GET", "/rapporte/pdf", Guard::NeedData, rapportPDF);
  rt.add("POST", "/rapporte/ablegen", Guard::Post, rapportStatus);
  rt.add("POST", "/rapporte/abholen", Guard::Post, rapportFetch);
  rt.add("POST", "/rapporte/server-pruefen", Guard::Post, rapportPing);
  rt.add("POST", "/rapporte/fotos-holen", Guard::Post, rapportCopyAgain);
  rt.add("GET", "/rapporte/server", Guard::NeedData, serverRapports);
  rt.add("GET", "/rapporte/server-datei", Guard::NeedData, serverRapportFile);
}
}  // namespace pages
