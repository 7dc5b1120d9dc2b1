#include "pages/machines.h"
#include "http/router.h"

#include <algorithm>
#include <tuple>
#include <nlohmann/json.hpp>

#include "billing/records.h"
#include "store/format.h"
#include "store/json_in.h"
#include "store/model.h"
#include "store/store.h"
#include "store/money.h"
#include "http/app.h"
#include "http/form.h"
#include "http/form_once.h"
#include "http/helpers.h"
#include "http/render.h"

namespace pages {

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
// Each VAT class as lists, the machine form and a position row name it.
struct VatChoice {
  std::string_view cls;
  const char *name, *formLabel, *rowLabel;
};
constexpr VatChoice kVatChoices[] = {
    {money::kVatNormal, "normaler Satz", "normaler Satz", "normal"},
    {money::kVatReduced, "reduzierter Satz",
     "reduzierter Satz: landwirtschaftliche Arbeiten am Boden, Saatgut, Dünger, Pflanzenschutz", "reduziert"},
    {money::kVatExempt, "ohne MWST", "ohne MWST", "ohne"},
};
}  // namespace

json vatChoices(std::string_view chosen, bool longLabels) {
  json out = json::array();
  for (auto& c : kVatChoices)
    out.push_back({{"Value", c.cls}, {"Label", longLabels ? c.formLabel : c.rowLabel}, {"Selected", c.cls == chosen}});
  return out;
}

const char* vatLabel(std::string_view cls) {
  for (auto& c : kVatChoices)
    if (c.cls == money::vatClass(cls)) return c.name;
  return kVatChoices[0].name;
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
              {"VatChoices", vatChoices(money::vatClass(m.vat), true)},
              // only what differs from the usual is named in the list
              {"VatLabel", money::vatClass(m.vat) == money::kVatNormal ? "" : vatLabel(m.vat)},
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

namespace {
// The machine form for `m`; with `posted` (a refused save) the numbers show as typed.
void machineEditor(App& app, Response& w, const Request& r, const Machine& m, int64_t id, const std::string& token,
                   const Form* posted, const std::string& error, const std::string& invalid = "") {
  json values = machineValues(m);
  if (posted) {
    values["Rate"] = fmtx::trimText(posted->get("rate"));
    values["MinRent"] = fmtx::trimText(posted->get("min_rent"));
    values["FatRate"] = fmtx::trimText(posted->get("fat_rate"));
  }
  json v{{"M", values}, {"Units", unitList()}, {"Existing", id != 0}, {"Token", id == 0 ? token : ""}, {"Invalid", invalid}};
  std::string title = id != 0 ? "Maschine bearbeiten" : "Neue Maschine";
  if (posted) renderRefused(app, w, r, error, "maschine_form", title, v, "maschinen");
  else render(app, w, r, "maschine_form", title, v, "maschinen");
}
}  // namespace

void machineForm(App& app, const Request& r, Response& w) {
  if (auto made = once::shownBefore(app, r); made && app.store->Get()->Machine(made->id)) {
    redirect(w, "/maschinen");
    return;
  }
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
  machineEditor(app, w, r, *m, id, once::tokenFor(r), nullptr, "");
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
  auto current = app.store->Get();
  const Machine* stored = current->Machine(in.id);
  // a form without the field (an older page) keeps the machine's class
  in.vat = f.has("vat") ? text("vat") : std::string(money::vatClass(stored ? stored->vat : ""));
  in.active = !f.get("active").empty();
  std::string token = fmtx::trimText(f.get("form_token"));
  // what was typed wrong comes back in the form, with everything typed (the numbers as typed)
  auto refuse = [&](const std::string& error, const std::string& invalid) {
    Machine shown = stored ? *stored : Machine{};
    shown.id = in.id;
    billing::applyMachine(shown, in);
    machineEditor(app, w, r, shown, in.id, token, &f, error, invalid);
  };
  // every mistake at once, each named by the label the form shows
  std::vector<billing::FieldProblem> problems;
  for (auto [name, label, target] :
       {std::tuple{"rate", "Tarif CHF pro Einheit", &in.rate}, {"min_rent", "Mindestmiete CHF", &in.min_rent},
        {"fat_rate", "FAT-/Agroscope-Tarif CHF", &in.fat_rate}}) {
    auto value = fmtx::readNum(text(name));
    if (!value) problems.push_back({name, fmtx::notANumberText(label, text(name))});
    else *target = *value;
  }
  for (auto& p : billing::machineProblems(in)) problems.push_back(std::move(p));
  if (!problems.empty()) return refuse(billing::problemText(problems), billing::fieldNames(problems));
  auto done = once::saveOnce(
      app, token, in.id == 0, [](const Data& d, const App::FormMade& m) { return d.Machine(m.id) != nullptr; },
      [&](Data& d) -> Result<App::FormMade> {
        if (auto saved = billing::saveMachine(d, in); !saved) return std::unexpected(saved.error());
        return App::FormMade{in.id != 0 ? in.id : d.machines.back().id, ""};  // a new machine goes last
      });
  if (!done.status && !done.repeated) return refuse(done.status.error().msg, "");
  back(w, r, "/maschinen", "Maschine gespeichert.");
}

void machineDelete(App& app, const Request& r, Response& w) {
  int64_t id = formID(r);
  auto done = app.store->Update([&](Data& d) { return billing::deleteMachine(d, id); });
  if (!done) return fail(w, r, "/maschinen", done.error());
  back(w, r, "/maschinen", *done);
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
  auto typed = fmtx::readNum(f.get("rate"));
  if (!typed) {
    fail(w, r, target, fmtx::notANumberText("FAT-Tarif", f.get("rate")));
    return;
  }
  double rate = *typed;
  auto name = app.store->Update(
      [&](Data& d) { return billing::assignFatRate(d, id, rate, fmtx::trimText(f.get("ref")), !f.get("also_rate").empty()); });
  if (!name) return fail(w, r, target, name.error());
  back(w, r, target, "FAT-Tarif CHF " + fmtx::chf(rate) + " bei «" + *name + "» hinterlegt.");
}

void machineArea(Router& rt) {
  rt.menu(30, "Maschinen", "/maschinen", "maschinen",
          "M3 17h2a3 3 0 1 0 6 0h4M3 17V9h7l2 4h5l3 2v2h-1M7 20a3 3 0 1 1 0-6M17 20a2 2 0 1 0 0-4 2 2 0 0 0 0 4z");
  rt.menu(110, "FAT / Agroscope", "/fat", "fat", "M4 4h12l4 4v12H4zM8 10h8M8 14h8M8 18h5").shown =
      [](const Data& d) { return !d.fat_catalog.empty(); };
  rt.add("", "/maschinen", Guard::NeedData, machineList);
  rt.add("GET", "/maschinen/bearbeiten", Guard::NeedData, machineForm);
  rt.add("POST", "/maschinen/bearbeiten", Guard::Post, machineSave);
  rt.add("POST", "/maschinen/loeschen", Guard::Post, machineDelete);
  rt.add("", "/fat", Guard::NeedData, fatPage);
  rt.add("POST", "/fat/hinterlegen", Guard::Post, fatAssign);
}
}  // namespace pages
