#include "reports/rapports.h"

#include <algorithm>


#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "cloud/cloud.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "reports/rapport_files.h"
#include "store/format.h"
#include "store/json_value.h"
#include "store/local_config.h"
#include "store/modes.h"
#include "store/report_state.h"
#include "store/store.h"
#include "store/takeover.h"

namespace reports {

namespace fs = std::filesystem;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {
std::mutex fetchMu;
std::mutex triedMu;
std::set<std::string> filesTried;

}  // namespace

std::string fileStr(const json& o, const std::string& key) {
  if (!o.is_object() || !o.contains(key)) return {};
  const json& v = o[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) {
    double n = v.get<double>();
    return n == 0 ? "" : fmtx::num(n);
  }
  return {};
}

std::string rawStr(std::string_view raw, const std::string& key) {
  return fileStr(json::parse(raw, nullptr, false), key);
}

double anyNum(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return fmtx::parseNum(v.get<std::string>());
  return 0;
}

double rawNum(std::string_view raw, const std::string& key) {
  auto o = json::parse(raw, nullptr, false);
  return o.is_object() && o.contains(key) ? anyNum(o[key]) : 0;
}

std::vector<const Rapport*> jobReportsTaken(const Data& d, const Rapport& r) {
  std::vector<const Rapport*> out;
  if (r.job_id == 0) return out;
  for (auto& o : d.rapports)
    if (o.job_id == r.job_id && o.id != r.id && o.status == "taken") out.push_back(&o);
  return out;
}

std::map<int64_t, std::vector<int64_t>> rentalsOfSameJob(const Data& d) {
  std::map<std::string, int64_t> jobOfReport;
  for (auto& rp : d.rapports)
    if (rp.job_id != 0) jobOfReport[rp.id] = rp.job_id;
  // each job's rentals, each once
  std::map<int64_t, std::vector<int64_t>> byJob;
  for (auto& rt : d.rentals)
    for (auto& id : rt.rapport_ids)
      if (auto it = jobOfReport.find(id); it != jobOfReport.end()) {
        auto& rentals = byJob[it->second];
        if (rentals.empty() || rentals.back() != rt.id) rentals.push_back(rt.id);
      }
  std::map<int64_t, std::vector<int64_t>> out;
  for (auto& [job, rentals] : byJob)
    for (int64_t a : rentals)
      for (int64_t b : rentals)
        if (a != b && std::find(out[a].begin(), out[a].end(), b) == out[a].end()) out[a].push_back(b);
  return out;
}

Rapport rapportFromPayload(const std::string& id, const std::string& userName, const std::string& received,
                           const json& payload, const json& files) {
  Rapport r;
  r.id = id;
  r.user_name = !userName.empty() ? userName : fileStr(payload, "user");
  r.received = received;
  r.date = fileStr(payload, "date");
  if (r.date.empty()) r.date = clk::localDate(clk::now());
  r.customer_id = fmtx::wholeNumber(payload.is_object() && payload.contains("customer_id") ? anyNum(payload["customer_id"]) : 0);
  r.customer_text = fileStr(payload, "customer_text");
  r.customer_label = fileStr(payload, "customer_label");
  r.place = fileStr(payload, "place");
  r.description = fileStr(payload, "description");
  r.note = fileStr(payload, "note");
  // sent from the shared phone after its writer's access was blocked: the office sees so
  if (payload.is_object() && payload.contains("vor_sperre") && payload["vor_sperre"] == true)
    r.note = "Vor der Sperre des Zugangs geschrieben." + (r.note.empty() ? "" : "\n" + r.note);
  r.job_id = fmtx::wholeNumber(payload.is_object() && payload.contains("job_id") ? anyNum(payload["job_id"]) : 0);
  auto list = [&](const char* key) -> const json* {
    return payload.is_object() && payload.contains(key) && payload[key].is_array() ? &payload[key] : nullptr;
  };
  auto num = [](const json& o, const char* k) { return o.contains(k) ? anyNum(o[k]) : 0.0; };
  if (auto* ms = list("machines"))
    for (auto& o : *ms) {
      if (!o.is_object()) continue;
      json m;
      m["machine_id"] = num(o, "machine_id");
      m["name"] = fileStr(o, "name");
      m["unit"] = fileStr(o, "unit");
      m["hours"] = num(o, "hours");
      m["qty"] = num(o, "qty");
      m["counter_start"] = fileStr(o, "counter_start");
      m["counter_end"] = fileStr(o, "counter_end");
      m["diesel"] = num(o, "diesel");
      m["timed"] = o.contains("timed") && o["timed"].is_boolean() && o["timed"].get<bool>();
      r.machines.push_back({jsonout::canonical(m)});
    }
  if (auto* ls = list("labor"))
    for (auto& o : *ls) {
      if (!o.is_object()) continue;
      json l;
      l["person"] = fileStr(o, "person");
      l["hours"] = num(o, "hours");
      l["pause_min"] = num(o, "pause_min");
      l["timed"] = o.contains("timed") && o["timed"].is_boolean() && o["timed"].get<bool>();
      r.labor.push_back({jsonout::canonical(l)});
    }
  if (auto* ms = list("material"))
    for (auto& o : *ms) {
      if (!o.is_object()) continue;
      json m;
      m["text"] = fileStr(o, "text");
      m["qty"] = num(o, "qty");
      m["unit"] = fileStr(o, "unit");
      r.material.push_back({jsonout::canonical(m)});
    }
  if (payload.is_object() && payload.contains("signature") && payload["signature"].is_object()) {
    r.sign_name = fileStr(payload["signature"], "name");
    r.sign_at = fileStr(payload["signature"], "at");
  }
  if (files.is_array())
    for (auto& f : files) r.files.push_back({jsonout::canonical(f)});
  r.status = "new";
  r.fetched_at = clk::formatLocal(clk::now(), "%Y-%m-%dT%H:%M:%S");
  return r;
}

Result<std::string> serverFile(const fs::path& dataDir, const Data* d, const std::string& fileId) {
  if (fileId.empty()) return fail("keine Bild-Kennung");
  std::string bytes;
  if (auto st = cloud::serverCall(dataDir, d, "GET", "/api/admin/files/" + fmtx::pathEscape(fileId), nullptr,
                                  {&bytes, nullptr});
      !st)
    return std::unexpected(st.error());
  return decodeServerFile(bytes);
}

namespace {
// The jobs drivers started on their phones since the last fetch: "unterwegs" here, then
// forgotten on the service. A server without jobs (the own one, an older service) has none.
void takeJobStarts(const fs::path& dataDir, Store& store) {
  json starts;
  if (!cloud::serverCall(dataDir, store.Get().get(), "GET", "/api/admin/auftraege/gestartet", nullptr, {nullptr, &starts}) ||
      !starts.is_array() || starts.empty())
    return;
  std::vector<int64_t> ids;
  for (auto& s : starts)
    if (int64_t id = fmtx::wholeNumber(s.is_object() && s.contains("job_id") ? anyNum(s["job_id"]) : 0); id > 0)
      ids.push_back(id);
  auto taken = store.Update([&](Data& data) -> Status {
    for (int64_t id : ids) jobStartedOnPhone(data, id);
    return {};
  });
  if (!taken) return;
  json seen{{"ids", ids}};
  (void)cloud::serverCall(dataDir, store.Get().get(), "POST", "/api/admin/auftraege/gestartet/gesehen", &seen, {});
}
}  // namespace

Result<std::pair<int, int>> fetchRapportsDetail(const fs::path& dataDir, Store& store) {
  auto d = store.Get();
  LocalConfig local = loadLocal(dataDir);
  if (rapportModus(d.get(), local).empty()) return fail("Kein Rapport-Server verbunden (Internet?).");
  if (!cloud::serverDarfAendern(d.get(), local)) return std::unexpected(cloud::errNotMainProgram());
  std::lock_guard lk(fetchMu);
  takeJobStarts(dataDir, store);
  json list;
  if (auto st = cloud::serverCall(dataDir, d.get(), "GET", "/api/admin/rapports", nullptr, {nullptr, &list}); !st)
    return std::unexpected(st.error());
  int fetched = 0, left = 0;
  // anything but the list is a broken answer, not "no new reports"
  if (!list.is_array()) return fail("Antwort des Servers ist nicht lesbar.");
  for (auto& entry : list) {
    std::string id = fileStr(entry, "id");
    if (id.empty()) continue;
    fs::path dir = rapportDir(dataDir, id);
    makeReportDir(dir);
    json files = json::array();
    bool ok = true;
    if (entry.contains("files") && entry["files"].is_array())
      for (auto& f : entry["files"]) {
        std::string fid = fileStr(f, "id");
        std::string kind = fileStr(f, "kind");
        if (kind.empty()) kind = "photo";
        std::string mime = fileStr(f, "mime");
        if (mime.empty()) mime = "image/jpeg";
        auto bytes = serverFile(dataDir, d.get(), fid);
        if (!bytes) {
          logx::info("Rapport {}: Bild {} nicht geladen: {} – Rapport bleibt auf dem Server", id, fid, bytes.error().msg);
          ok = false;
          break;
        }
        std::string ext = mime.find("png") != std::string::npos ? ".png" : mime.find("webp") != std::string::npos ? ".webp" : ".jpg";
        std::string name = storedFileName(kind + "-" + fid + ext);
        fs::path target = storedRapportFile(dataDir, id, name);
        if (target.empty() || !fsx::writeFileAtomic(target, *bytes, 0600)) {
          ok = false;
          break;
        }
        ojson obj;
        obj["id"] = fid;
        obj["kind"] = kind;
        obj["mime"] = mime;
        obj["name"] = name;
        files.push_back(json::parse(obj.dump()));
      }
    if (!ok) {
      ++left;
      continue;
    }
    Rapport r = rapportFromPayload(id, fileStr(entry, "user_name"), fileStr(entry, "received"),
                                   entry.contains("payload") ? entry["payload"] : json::object(), json::array());
    for (auto& f : files) {
      // keep the member order id, kind, mime, name
      ojson o;
      o["id"] = f["id"];
      o["kind"] = f["kind"];
      o["mime"] = f["mime"];
      o["name"] = f["name"];
      r.files.push_back({jsonout::canonical(json::parse(o.dump()))});
    }
    auto st = store.Update([&](Data& data) -> Status {
      for (auto& existing : data.rapports)
        if (existing.id == id) return {};
      data.rapports.push_back(r);
      // the planned job it was written for is reported (a job deleted meanwhile is no reason to refuse it)
      if (r.job_id != 0) (void)linkJobReport(data, r.job_id, r.id);
      return {};
    });
    if (!st) {
      ++left;
      continue;
    }
    (void)cloud::serverCall(dataDir, store.Get().get(), "POST", "/api/admin/rapports/" + fmtx::pathEscape(id) + "/done",
                            nullptr, {});
    ++fetched;
  }
  return std::make_pair(fetched, left);
}

Result<std::string> readRapportImage(const fs::path& p) {
  auto bytes = fsx::readFile(p);
  if (!bytes) return fail(bytes.error().msg);
  if (isImage(*bytes)) return *bytes;
  auto img = decodeServerFile(*bytes);
  if (!img) return std::unexpected(img.error());
  // replaced whole: the stored file is the only copy
  (void)fsx::writeFileAtomic(p, *img, 0600);
  return *img;
}

void filesFromServer(const fs::path& dataDir, const Data& d, const Rapport& r) {
  for (auto& f : r.files) {
    std::string fid = rawStr(f.raw, "id");
    if (fid.empty() || !rapportFilePath(dataDir, r.id, f.raw).empty()) continue;
    auto bytes = serverFile(dataDir, &d, fid);
    if (!bytes) continue;
    std::string name = fsx::u8text(fsx::u8path(rawStr(f.raw, "name")).filename());
    if (name.empty() || name == ".") name = rawStr(f.raw, "kind") + "-" + fid;
    fs::path target = storedRapportFile(dataDir, r.id, name);
    if (target.empty()) continue;
    makeReportDir(target.parent_path());
    (void)fsx::writeFileAtomic(target, *bytes, 0600);
  }
}

void ensureFiles(const fs::path& dataDir, const Data& d, const Rapport& r) {
  bool all = true;
  for (auto& f : r.files) all = all && !rapportFilePath(dataDir, r.id, f.raw).empty();
  if (all) return;
  {
    std::lock_guard lk(triedMu);
    if (!filesTried.insert(r.id).second) return;
  }
  Data one;
  one.rapports.push_back(r);
  copyRapportFiles(dataDir, tv2DataDir(), one);
  filesFromServer(dataDir, d, r);
}

void clearFilesTried() {
  std::lock_guard lk(triedMu);
  filesTried.clear();
}

std::string tv2FileReport() {
  fs::path dir = tv2DataDir();
  std::error_code ec;
  fs::directory_iterator top(dir, ec);
  if (ec) {
    logx::info("Ordner Tarvolin 2 nicht lesbar: {}", ec.message());
    return "Der Ordner von Tarvolin 2 ist nicht lesbar (" + ec.message() + ").";
  }
  fs::directory_iterator reps(dir / "rapporte", ec);
  if (ec) {
    logx::info("Rapport-Ordner Tarvolin 2: {}", ec.message());
    return "Im Ordner von Tarvolin 2 gibt es keinen Unterordner «rapporte» – Tarvolin 2 hat dort keine Bilder gespeichert.";
  }
  int folders = 0, files = 0;
  std::vector<std::string> examples;
  for (; reps != fs::directory_iterator(); reps.increment(ec)) {
    ++folders;
    std::error_code e2;
    for (fs::directory_iterator in(reps->path(), e2); !e2 && in != fs::directory_iterator(); in.increment(e2)) {
      ++files;
      if (examples.size() < 6) examples.push_back(fsx::u8text(reps->path().filename()) + "/" + fsx::u8text(in->path().filename()));
    }
  }
  std::string ex;
  for (auto& e : examples) ex += (ex.empty() ? "" : " ") + e;
  logx::info("Rapport-Ordner Tarvolin 2: {} Rapporte, {} Dateien, z.B. [{}]", folders, files, ex);
  return "Im Ordner von Tarvolin 2 liegen " + std::to_string(files) + " Bilder in " + std::to_string(folders) +
         " Rapport-Ordnern.";
}
}  // namespace reports
