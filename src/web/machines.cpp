/*
 * Builds the machine pages and the page of the FAT tariff catalogue. The page handlers take the
 * data from app.store->Get() and turn it into JSON for render; the machine pointers they collect
 * lead into that data, so it must stay alive until the JSON is built. Changes run inside a lambda
 * given to app.store->Update, and an error returned there comes back as st and is passed on to the
 * user as a message.
 */
#include "web/machines.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "store/format.h"
#include "store/json_in.h"
#include "store/model.h"
#include "store/store.h"
#include "store/value_ops.h"
#include "web/app.h"
#include "web/form.h"
#include "web/helpers.h"
#include "web/render.h"

using nlohmann::json;

// Built on the first call and then shared by reference; the order here is the order in which
// unitList hands the units to the form.
const std::vector<std::string>& billingUnits() {
  static const std::vector<std::string> units{"h", "Std.", "ha", "Tag", "Halbtag", "stk", "km",
                                              "m", "m³", "t", "Ballen", "l", "pauschal"};
  return units;
}

// The pointers lead into d.machines, so they hold only while d lives and no machine is added or
// removed.
std::vector<const Machine*> activeMachines(const Data& d) {
  std::vector<const Machine*> out;
  for (auto& m : d.machines)
    if (m.active) out.push_back(&m);
  // Names compare byte by byte, so "Zaun" comes before "anhänger"; machines with the same name
  // keep their stored order.
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name < b->name; });
  return out;
}

namespace {
// Amounts go out twice, as text for an input field and as a formatted price. A min_rent or
// fat_rate of 0 counts as not set and gives an empty field and a dash, while a rate of 0 is
// formatted like any other. For the QR code the page learns whether a token exists, not the token
// itself.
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
  // If a key occurs twice, the first member wins.
  for (auto& m : members)
    if (m.key == key) return fmtx::getText(m.value);
  return {};
}
}  // namespace

void machineList(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  std::vector<const Machine*> ms;
  for (auto& m : d->machines) ms.push_back(&m);
  // Active machines come first, then category, then name decides; an inactive machine of category
  // "A" therefore stands below an active one of category "Z".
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
  // An id of 0 means a new machine: m then points to the local defaults, which must live as long
  // as m is used. Any other id has to exist, or the answer is 404.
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
  int64_t id = formID(r);
  if (fmtx::trimText(f.get("name")).empty()) {
    fail(w, r, "/maschinen/bearbeiten?id=" + std::to_string(id), "Bitte eine Bezeichnung eintragen.");
    return;
  }
  double rate = parseNum(fmtx::trimText(f.get("rate")));
  double minRent = parseNum(fmtx::trimText(f.get("min_rent")));
  double fatRate = parseNum(fmtx::trimText(f.get("fat_rate")));
  // The range check runs before Update, so a refused amount leaves the stored machine untouched;
  // the second element names the field in the message.
  for (auto [value, what] : {std::pair{rate, "Der Tarif"}, {minRent, "Die Mindestmiete"}, {fatRate, "Der FAT-Tarif"}})
    if (!inputInRange(value)) {
      fail(w, r, "/maschinen/bearbeiten?id=" + std::to_string(id), outOfRangeText(what));
      return;
    }
  auto st = app.store->Update([&](Data& d) -> Status {
    Machine* m = nullptr;
    if (id != 0) {
      m = d.Machine(id);
      if (!m) return fail("Maschine nicht gefunden.");
    } else {
      Machine n;
      n.id = d.NewID();
      d.machines.push_back(std::move(n));
      // The pointer into the vector stays valid because nothing more is added before the lambda
      // ends.
      m = &d.machines.back();
    }
    m->name = fmtx::trimText(f.get("name"));
    m->category = fmtx::trimText(f.get("category"));
    m->description = fmtx::trimText(f.get("description"));
    m->tech_data = fmtx::trimText(f.get("tech_data"));
    m->unit = fmtx::trimText(f.get("unit"));
    m->notes = fmtx::trimText(f.get("notes"));
    m->fat_ref = fmtx::trimText(f.get("fat_ref"));
    m->rate = rate;
    m->min_rent = minRent;
    m->fat_rate = fatRate;
    // Whether the field has a value decides, not which value it is.
    m->active = !f.get("active").empty();
    return {};
  });
  if (!st) {
    fail(w, r, "/maschinen", st.error());
    return;
  }
  back(w, r, "/maschinen", "Maschine gespeichert.");
}

// A machine that a rental position or an invoice item refers to, or that has a QR token, is
// switched off instead of erased, so those references still find it. The lambda reports through
// done which of the two happened.
void machineDelete(App& app, const Request& r, Response& w) {
  int64_t id = formID(r);
  std::string done;
  auto st = app.store->Update([&](Data& d) -> Status {
    bool used = false;
    for (auto& rt : d.rentals)
      for (auto& p : rt.positions) used = used || p.machine_id == id;
    for (auto& inv : d.invoices)
      for (auto& it : inv.items) used = used || it.machine_id == id;
    auto pos = std::find_if(d.machines.begin(), d.machines.end(), [&](auto& m) { return m.id == id; });
    if (pos == d.machines.end()) return fail("Maschine nicht gefunden.");
    if (used || !pos->qr_token.empty()) {
      pos->active = false;
      done = "Die Maschine wird verwendet oder hat einen QR-Code – sie wurde deshalb nur deaktiviert.";
    } else {
      d.machines.erase(pos);
      done = "Maschine gelöscht.";
    }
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
  // The text as typed goes back into the page; the trimmed lower-case copy is used for comparing.
  std::string rawQ = queryValue(r, "q");
  std::string q = fmtx::lowerText(fmtx::trimText(rawQ));
  json rows = json::array();
  int64_t found = 0;
  // An entry that is not a JSON object gets no members and so shows empty columns instead of
  // stopping the page.
  for (auto& entry : d->fat_catalog) {
    auto members = jsonin::kind(entry.raw) == jsonin::Kind::Object ? jsonin::members(entry.raw)
                                                                   : std::vector<jsonin::Member>{};
    json row{{"Cat", entryText(members, "category")},     {"Code", entryText(members, "code")},
             {"Name", entryText(members, "name")},        {"Perf", entryText(members, "performance")},
             {"Price", entryText(members, "purchase_price")}, {"R125", entryText(members, "rate_125")},
             {"R75", entryText(members, "rate_75")},      {"Hour", entryText(members, "rate_hour")}};
    if (!q.empty()) {
      // Name, category and code are joined with spaces, so a search may run across them: "Pflug"
      // in category "Boden" is found with "pflug boden".
      std::string hay = fmtx::lowerText(row["Name"].get<std::string>() + " " + row["Cat"].get<std::string>() + " " +
                                        row["Code"].get<std::string>());
      if (hay.find(q) == std::string::npos) continue;
    }
    ++found;
    // The limit of 100 rows applies without a search term, and counting goes on past it: 250
    // entries give Found 250 and Shown 100. A search shows all its hits.
    if (q.empty() && rows.size() >= 100) continue;
    std::string r125 = row["R125"];
    // The rate_125 value is suggested first, and rate_hour takes its place when that is empty.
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
  // The search term travels along, so the user returns to the same hits after success and after an
  // error.
  std::string target = "/fat?q=" + fmtx::urlq(f.get("q"));
  int64_t id = parseID(f.get("machine_id"));
  if (id == 0) {
    fail(w, r, target, "Bitte eine Maschine wählen.");
    return;
  }
  double rate = parseNum(f.get("rate"));
  if (!inputInRange(rate)) {
    fail(w, r, target, outOfRangeText("Der Tarif"));
    return;
  }
  std::string name;
  auto st = app.store->Update([&](Data& d) -> Status {
    Machine* m = d.Machine(id);
    if (!m) return fail("Maschine nicht gefunden.");
    m->fat_rate = rate;
    m->fat_ref = fmtx::trimText(f.get("ref"));
    // The machine's own tariff is overwritten only on request; otherwise the FAT value is just
    // stored beside it.
    if (!f.get("also_rate").empty()) m->rate = rate;
    // Copied out because m belongs to the data inside Update, while the message is built
    // afterwards.
    name = m->name;
    return {};
  });
  if (!st) {
    fail(w, r, target, st.error());
    return;
  }
  back(w, r, target, "FAT-Tarif CHF " + fmtx::chf(rate) + " bei «" + name + "» hinterlegt.");
}
