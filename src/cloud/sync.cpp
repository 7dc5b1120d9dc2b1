#include "cloud/sync.h"


#include <algorithm>
#include <tuple>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cloud/cloud.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/secret.h"
#include "store/format.h"
#include "store/local_config.h"
#include "store/modes.h"
#include "store/report_state.h"
#include "store/store.h"

using nlohmann::json;

namespace cloud {
json handyListen(const Data& d) {
  json customers = json::array();
  if (d.Setting("rapport_hide_customers") != "ja") {
    std::vector<std::pair<std::string, json>> rows;
    for (auto& c : d.customers)
      if (!c.inactive) rows.emplace_back(fmtx::lowerText(Name(c)), json{{"id", c.id}, {"label", Name(c)}, {"city", c.city}});
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& r : rows) customers.push_back(std::move(r.second));
  }
  json machines = json::array();
  for (auto& m : d.machines)
    if (m.active) machines.push_back({{"id", m.id}, {"name", m.name}, {"unit", m.unit}, {"category", m.category}});
  return json{{"customers", customers}, {"machines", machines}, {"jobs", phoneJobs(d, clk::localDate(clk::now()))}};
}


// Where the customer lives, on one line: "Dorfstrasse 4, 3454 Sumiswald".
std::string addressLine(const Customer& c) {
  std::string place = fmtx::trimText(c.zip + " " + c.city), street = fmtx::trimText(c.street);
  return street.empty() ? place : place.empty() ? street : street + ", " + place;
}

json phoneJobs(const Data& d, const std::string& today) {
  // from yesterday (a job finished late is reported the next morning) to two weeks ahead
  std::string from = fmtx::addDays(today, -1), to = fmtx::addDays(today, 14);
  std::vector<const Job*> due;
  for (auto& j : d.jobs) {
    if (j.date < from || j.date > to || j.employee_ids.empty()) continue;
    auto state = jobState(d, j);
    if (state == kJobReported || state == kJobBilled) continue;
    due.push_back(&j);
  }
  std::stable_sort(due.begin(), due.end(), [](auto* a, auto* b) { return std::tie(a->date, a->time) < std::tie(b->date, b->time); });
  json out = json::array();
  for (auto* j : due) {
    // what the driver needs, never a price
    json machines = json::array();
    for (int64_t id : j->machine_ids)
      if (auto* m = d.Machine(id)) machines.push_back({{"id", m->id}, {"name", m->name}, {"unit", m->unit}});
    const Customer* c = d.Customer(j->customer_id);
    out.push_back({{"id", j->id},
                   {"date", j->date},
                   {"time", j->time},
                   {"customer_id", j->customer_id},
                   {"customer", c ? Name(*c) : ""},
                   {"city", c ? c->city : ""},
                   {"address", c ? addressLine(*c) : ""},
                   {"place", j->place},
                   {"work", j->work},
                   {"quantity", j->quantity},
                   {"unit", j->unit},
                   {"machines", machines},
                   {"employees", j->employee_ids},
                   {"notes", j->notes},
                   {"state", jobState(d, *j)}});
  }
  return out;
}

json qrMachineList(const Data& d) {
  json out = json::array();
  for (auto& m : d.machines)
    if (!m.qr_token.empty()) out.push_back({{"token", m.qr_token}, {"id", m.id}, {"name", m.name}, {"unit", m.unit}});
  return out;
}

std::string hashOf(const json& v) {
  return secret::sha256Hex(v.dump()).substr(0, 16);  // keys sorted, no white space
}

namespace {
std::mutex qrProblemMu;
std::string lastQrProblem;
void setQrProblem(std::string text) {
  std::lock_guard lk(qrProblemMu);
  lastQrProblem = std::move(text);
}
}  // namespace

std::string qrProblem() {
  std::lock_guard lk(qrProblemMu);
  return lastQrProblem;
}

struct Syncer::Impl {
  std::filesystem::path dir;
  std::weak_ptr<Store> store;
  std::mutex syncMu;
  std::string lastListsHash, lastQRHash;
  bool syncPending = false;

  Status syncLocked(bool force) {
    auto s = store.lock();
    auto d = s ? s->Get() : nullptr;
    LocalConfig local = loadLocal(dir);
    if (!d || !serverDarfAendern(d.get(), local)) return {};
    json lists = handyListen(*d);
    std::string h = hashOf(lists);
    if (force || h != lastListsHash) {
      if (auto st = serverCall(dir, d.get(), "PUT", "/api/admin/lists", &lists, {}); !st) return st;
      lastListsHash = h;
    }
    if (qrModus(d.get(), local) == "cloud") {
      json qr = qrMachineList(*d);
      std::string hq = hashOf(qr);
      if ((force || hq != lastQRHash) && !qr.empty()) {
        json body{{"machines", qr}};
        if (auto st = cloudCall(dir, "PUT", "/api/admin/qr", &body, {}); !st) {
          setQrProblem(st.error().msg);
          return st;
        }
        setQrProblem("");
        lastQRHash = hq;
      }
      json name{{"name", betriebName(d.get())}};
      (void)cloudCall(dir, "PUT", "/api/admin/betrieb", &name, {});
    }
    return {};
  }
};

Syncer::Syncer(std::filesystem::path dataDir, std::weak_ptr<Store> store) : impl_(std::make_shared<Impl>()) {
  impl_->dir = std::move(dataDir);
  impl_->store = std::move(store);
}

Status Syncer::syncServer(bool force) {
  {
    // cheap checks first, without waiting for a sync under way
    auto s = impl_->store.lock();
    auto d = s ? s->Get() : nullptr;
    if (!d || !serverDarfAendern(d.get(), loadLocal(impl_->dir))) return {};
  }
  std::lock_guard lk(impl_->syncMu);
  return impl_->syncLocked(force);
}

void Syncer::scheduleSync() {
  {
    std::lock_guard lk(impl_->syncMu);
    if (impl_->syncPending) return;
    impl_->syncPending = true;
  }
  std::thread([impl = impl_] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    {
      std::lock_guard lk(impl->syncMu);
      impl->syncPending = false;
    }
    std::lock_guard lk(impl->syncMu);
    try {
      if (auto st = impl->syncLocked(false); !st) logx::info("Abgleich mit dem Server: {}", st.error().msg);
    } catch (const std::exception& e) {
      logx::info("Abgleich mit dem Server abgebrochen: {}", e.what());
    }
  }).detach();
}
}  // namespace cloud
