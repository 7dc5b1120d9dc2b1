#include "pages/machines.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "billing/records.h"
#include "store/format.h"
#include "store/json_in.h"
#include "store/model.h"
#include "store/store.h"
#include "store/money.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"

using nlohmann::json;

const std::vector<std::string>& billingUnits() {
  static const std::vector<std::string> units{"h", "Std.", "ha", "Tag", "Halbtag", "stk", "km",
                                              "m", "m³", "t", "Ballen", "l", "pauschal"};
  return units;
}

std::vector<const Machine*> activeMachines(const Data& d) {
  std::vector<const Machine*> out;
  for (auto& m : d.machines)
    if (m.active) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name < b->name; });
  return out;
}

namespace {
json machineValues(const Machine& m) {
  return json{{"ID", m.id},
              {"Name", m.name},
              {"Category", m.category},
              {"Description", m.description},
              {"TechData", m.tech_data},
              {"Unit", m.unit},
              {"Rate", fmtx::numInput(m.rate)},
              {"RateChf", fmtx::chf(m.rate)},
              {"MinRent", m.min_rent != 0 ? fmtx::numInput(m.min_rent) : ""},
              {"MinRentChf", m.min_rent != 0 ? fmtx::chf(m.min_rent) : "–"},
              {"FatRate", m.fat_rate != 0 ? fmtx::numInput(m.fat_rate) : ""},
              {"FatRateChf", m.fat_rate != 0 ? fmtx::chf(m.fat_rate) : "–"},
              {"FatRef", m.fat_ref},
              {"Notes", m.notes},
              {"Active", m.active},
              {"QR", !m.qr_token.empty()}};
}

json unitList() {
  json units = json::array();
  for (auto& u : billingUnits()) units.push_back(u);
  return units;
}

// A catalogue entry's member as the page shows it ("" when absent).
std::string entryText(const std::vector<jsonin::Member>& members, std::string_view key) {
  for (auto& m : members)
    if (m.key == key) return fmtx::getText(m.value);
  return {};
}
}  // namespace

void machineList(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  std::vector<const Machine*> ms;
  for (auto& m : d->machines) ms.push_back(&m);
  std::stable_sort(ms.begin(), ms.end(), [](const Machine* a, const Machine* b) {
    if (a->active != b->active) return a->active;
    if (a->category == b->category) return a->name < b->name;
    return a->category < b->category;
  });
  json rows = json::array();
  for (auto* m : ms) rows.push_back(machineValues(*m));
  json v{{"Machines", rows}, {"Count", static_cast<int64_t>(ms.size())}};
  render(app, w, r, "maschinen", "Maschinen", v, "maschinen");
}

void machineForm(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  int64_t id = parseID(queryValue(r, "id"));
  Machine fresh;
  fresh.active = true;
  fresh.unit = "h";
  const Machine* m = &fresh;
  if (id != 0) {
    m = d->Machine(id);
    if (!m) {
      w.text(404, "404 page not found");
      return;
    }
  }
  json v{{"M", machineValues(*m)}, {"Units", unitList()}, {"Existing", id != 0}};
  render(app, w, r, "maschine_form", id != 0 ? "Maschine bearbeiten" : "Neue Maschine", v, "maschinen");
}

void machineSave(App& app, const Request& r, Response& w) {
  Form f(r);
  billing::MachineInput in;
  in.id = formID(r);
  auto text = [&](std::string_view name) { return fmtx::trimText(f.get(name)); };
  in.name = text("name");
  in.category = text("category");
  in.description = text("description");
  in.tech_data = text("tech_data");
  in.unit = text("unit");
  in.notes = text("notes");
  in.fat_ref = text("fat_ref");
  in.rate = parseNum(text("rate"));
  in.min_rent = parseNum(text("min_rent"));
  in.fat_rate = parseNum(text("fat_rate"));
  in.active = !f.get("active").empty();
  if (auto st = billing::checkMachine(in); !st) {
    fail(w, r, "/maschinen/bearbeiten?id=" + std::to_string(in.id), st.error());
    return;
  }
  auto st = app.store->Update([&](Data& d) { return billing::saveMachine(d, in); });
  if (!st) {
    fail(w, r, "/maschinen", st.error());
    return;
  }
  back(w, r, "/maschinen", "Maschine gespeichert.");
}

void machineDelete(App& app, const Request& r, Response& w) {
  int64_t id = formID(r);
  std::string done;
  auto st = app.store->Update([&](Data& d) -> Status {
    auto result = billing::deleteMachine(d, id);
    if (!result) return std::unexpected(result.error());
    done = *result;
    return {};
  });
  if (!st) {
    fail(w, r, "/maschinen", st.error());
    return;
  }
  back(w, r, "/maschinen", done);
}

void fatPage(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  std::string rawQ = queryValue(r, "q");
  std::string q = fmtx::lowerText(fmtx::trimText(rawQ));
  json rows = json::array();
  int64_t found = 0;
  for (auto& entry : d->fat_catalog) {
    auto members = jsonin::kind(entry.raw) == jsonin::Kind::Object ? jsonin::members(entry.raw)
                                                                   : std::vector<jsonin::Member>{};
    json row{{"Cat", entryText(members, "category")},     {"Code", entryText(members, "code")},
             {"Name", entryText(members, "name")},        {"Perf", entryText(members, "performance")},
             {"Price", entryText(members, "purchase_price")}, {"R125", entryText(members, "rate_125")},
             {"R75", entryText(members, "rate_75")},      {"Hour", entryText(members, "rate_hour")}};
    if (!q.empty()) {
      std::string hay = fmtx::lowerText(row["Name"].get<std::string>() + " " + row["Cat"].get<std::string>() + " " +
                                        row["Code"].get<std::string>());
      if (hay.find(q) == std::string::npos) continue;
    }
    ++found;
    if (q.empty() && rows.size() >= 100) continue;
    std::string r125 = row["R125"];
    row["Prefill"] = !r125.empty() ? r125 : row["Hour"].get<std::string>();
    row["Ref"] = row["Code"].get<std::string>() + " " + row["Name"].get<std::string>();
    rows.push_back(std::move(row));
  }
  json machines = json::array();
  for (auto* m : activeMachines(*d)) machines.push_back({{"ID", m->id}, {"Name", m->name}});
  int64_t total = static_cast<int64_t>(d->fat_catalog.size());
  json v{{"Rows", rows},
         {"Found", found},
         {"Shown", static_cast<int64_t>(rows.size())},
         {"Total", total},
         {"HasCatalog", total > 0},
         {"Q", rawQ},
         {"Searched", !q.empty()},
         {"Source", d->fat_source},
         {"Machines", machines}};
  render(app, w, r, "fat", "FAT / Agroscope", v, "fat");
}

void fatAssign(App& app, const Request& r, Response& w) {
  Form f(r);
  std::string target = "/fat?q=" + fmtx::urlq(f.get("q"));
  int64_t id = parseID(f.get("machine_id"));
  double rate = parseNum(f.get("rate"));
  std::string name;
  auto st = app.store->Update([&](Data& d) -> Status {
    auto assigned = billing::assignFatRate(d, id, rate, fmtx::trimText(f.get("ref")), !f.get("also_rate").empty());
    if (!assigned) return std::unexpected(assigned.error());
    name = *assigned;
    return {};
  });
  if (!st) {
    fail(w, r, target, st.error());
    return;
  }
  back(w, r, target, "FAT-Tarif CHF " + fmtx::chf(rate) + " bei «" + name + "» hinterlegt.");
}
