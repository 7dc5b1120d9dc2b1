/*
 * Builds the weekly board and the job form, and takes the form posts that save, move, re-state and
 * delete jobs. The board handler reads one data snapshot, lets BoardWeek pick and sort the week's
 * jobs, and turns rows, cells and cards into JSON for the template. Double bookings must be
 * gathered before any row is built, because the cards look them up. The form handlers share one
 * editor for new, stored and refused input. Changes go through the billing functions inside a
 * store update, after which the browser is sent back to the address the form carried.
 */
#include "pages/jobs.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "billing/jobs.h"
#include "http/app.h"
#include "http/form.h"
#include "http/form_once.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"
#include "http/template.h"
#include "pages/machines.h"
#include "pages/rentals.h"
#include "platform/clock.h"
#include "store/format.h"
#include "store/model.h"
#include "store/store.h"

namespace pages {
using nlohmann::json;

namespace {
// Indexed by days since Monday, the same order in which BoardWeek fills its dates.
constexpr const char* kDayNames[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

// Picks the style for a state. Done and reported look alike, a billed job gets no class at all,
// and every other state, including one not listed here, falls through to "plan".
std::string stateClass(std::string_view state) {
  if (state == kJobUnderway) return "warn";
  if (state == kJobDone || state == kJobReported) return "good";
  if (state == kJobBilled) return "";
  return "plan";
}

// "Mo 14.12."
std::string dayLabel(int i, const std::string& date) {
  // The date must be in the form YYYY-MM-DD, since day and month are cut out by position: from
  // "2026-12-14", characters 8 and 9 give "14" and 5 and 6 give "12". The index must lie between 0
  // and 6.
  return std::string(kDayNames[i]) + " " + date.substr(8, 2) + "." + date.substr(5, 2) + ".";
}

// The board's address for a week and a view.
std::string boardURL(const std::string& monday, bool byEmployee) {
  // The machine view is the default and adds no parameter; board() takes any value of "nach" other
  // than "mitarbeiter" as machines.
  return "/einsatzplan?woche=" + monday + (byEmployee ? "&nach=mitarbeiter" : "");
}

// The rows a job stands in: its machines' ids (as text) or its employees' ids; none: the last row.
std::vector<std::string> rowKeys(const Job& j, bool byEmployee) {
  // A job with two machines yields two keys and so appears in two rows. card() calls this with the
  // flag inverted to get the other side of the assignment.
  if (byEmployee) return j.employee_ids;
  std::vector<std::string> keys;
  for (int64_t m : j.machine_ids) keys.push_back(std::to_string(m));
  return keys;
}

// One row of the board: a machine, an employee, or the jobs without either.
struct BoardRow {
  // Machine ids are kept as text so that both views can share one key type.
  std::string key, name;  // key: machine id, employee id, "" for none
  bool active = true;
};

namespace {
// One week of the board, by machines or by employees: its days, its jobs by time, and the double
// bookings found.
struct BoardWeek {
  // A reference, and jobs below holds pointers into it, so the data must outlive this object.
  const Data& d;
  bool byEmployee;
  std::string today, monday, sunday;
  std::vector<std::string> dates;
  std::vector<const Job*> jobs;
  // Empty until conflicts() has run; card() reads it to mark a job as double booked.
  std::set<std::pair<std::string, std::string>> doubled;  // (date, row key)

  // sunday is computed from the member monday, not from the moved parameter, which works because
  // monday is declared before sunday and is therefore initialised first.
  BoardWeek(const Data& data, bool employees, std::string now, std::string from)
      : d(data), byEmployee(employees), today(std::move(now)), monday(std::move(from)), sunday(fmtx::addDays(monday, 6)) {
    for (int i = 0; i < 7; ++i) dates.push_back(fmtx::addDays(monday, i));
    // ISO dates sort as text in calendar order, so plain string comparison selects the week, both
    // ends included.
    for (auto& j : d.jobs)
      if (j.date >= monday && j.date <= sunday) jobs.push_back(&j);
    // Jobs with the same time keep their stored order, and jobs without a time come first because
    // an empty string sorts lowest.
    std::stable_sort(jobs.begin(), jobs.end(), [](auto* a, auto* b) { return a->time < b->time; });
  }

  // the name of a machine (its id as text) or an employee; "?" for one that is gone
  std::string nameOf(const std::string& key, bool employee) const {
    // The flag says which kind of key is passed. It is separate from byEmployee because card()
    // also needs names from the side that the rows don't show.
    if (employee) {
      const Employee* e = d.Employee(key);
      return e ? Name(*e) : "?";
    }
    const Machine* m = d.Machine(parseID(key));
    return m ? m->name : "?";
  }

  // the active machines (employees), the inactive ones the week's jobs name, and a row for none
  std::vector<BoardRow> rows() const {
    std::vector<BoardRow> out;
    if (byEmployee) {
      for (auto& e : d.employees)
        if (e.active) out.push_back({e.id, Name(e), true});
    } else {
      for (auto* m : activeMachines(d)) out.push_back({std::to_string(m->id), m->name, true});
    }
    // Keys that jobs use but no row has yet: without them, a job on an inactive or deleted machine
    // would vanish from the board. The set removes duplicates and sorts as text, so "10" comes
    // before "9".
    std::set<std::string> named;
    for (auto* j : jobs)
      for (auto& key : rowKeys(*j, byEmployee))
        if (std::none_of(out.begin(), out.end(), [&](const BoardRow& row) { return row.key == key; })) named.insert(key);
    for (auto& key : named) out.push_back({key, nameOf(key, byEmployee), false});
    // This row is added even when it stays empty, and board() relies on that when it tests for a
    // single row.
    out.push_back({"", byEmployee ? "ohne Mitarbeiter" : "ohne Maschine", true});
    return out;
  }

  // the double bookings of the week, by day and machine or employee, as the page names them
  json conflicts() {
    json out = json::array();
    for (auto& c : billing::jobConflicts(d, monday, sunday)) {
      // A conflict concerns either a machine or an employee; a machine id of 0 marks the employee
      // case.
      bool machine = c.machineId != 0;
      std::string key = machine ? std::to_string(c.machineId) : c.employeeId;
      // The key is built the same way as the row keys, so that card() finds the pair again.
      // Conflicts of both kinds are stored, whichever view is shown.
      doubled.insert({c.date, key});
      std::string who = nameOf(key, !machine);
      // The position in the week, which supplies the weekday name: for the week from 2026-12-14, a
      // conflict on 2026-12-16 gives 2 and the label "Mi 16.12.".
      int day = static_cast<int>(std::find(dates.begin(), dates.end(), c.date) - dates.begin());
      out.push_back({{"Text", who + " ist am " + dayLabel(day, c.date) + " " + std::to_string(c.jobs.size()) + "× geplant"}});
    }
    return out;
  }

  // One job as shown in one row on one day. The same job gives a different card per row, since the
  // conflict mark and the row key depend on where it stands.
  json card(const Job& j, const std::string& rowKey, const std::string& date) const {
    std::string_view state = jobState(d, j);
    // on a machine's row the employees with it, on an employee's row the machines
    std::string withText;
    // Names that can't be resolved are left out here instead of being shown as "?".
    for (auto& key : rowKeys(j, !byEmployee))
      if (std::string name = nameOf(key, !byEmployee); name != "?") withText += (withText.empty() ? "" : ", ") + name;
    // A quantity of 0 means none was planned and shows nothing. Trimming removes the space left
    // over when the unit is empty.
    std::string qty = j.quantity != 0 ? fmtx::trimText(fmtx::num(j.quantity) + " " + j.unit) : "";
    return json{{"ID", j.id},
                {"Customer", d.CustomerName(j.customer_id)},
                {"Work", j.work},
                {"Place", j.place},
                {"Time", j.time},
                {"Qty", qty},
                {"With", withText},
                {"State", state},
                {"StateClass", stateClass(state)},
                {"Conflict", !rowKey.empty() && doubled.contains({date, rowKey})},
                // a reported or billed job stays where it was: the plan agrees with report and invoice
                {"Fixed", state == kJobReported || state == kJobBilled},
                {"Prev", fmtx::addDays(date, -1)},
                {"Next", fmtx::addDays(date, 1)},
                {"Row", rowKey}};
  }

  // a row's seven cells with the jobs on them
  json row(const BoardRow& row) const {
    json cells = json::array();
    for (auto& date : dates) {
      json cards = json::array();
      bool conflict = false;
      for (auto* j : jobs) {
        if (j->date != date) continue;
        auto keys = rowKeys(*j, byEmployee);
        // The last row has an empty key and takes exactly the jobs without any machine, or without
        // any employee in the employee view. Other rows take a job if their key is among its keys.
        bool here = row.key.empty() ? keys.empty() : std::find(keys.begin(), keys.end(), row.key) != keys.end();
        if (!here) continue;
        cards.push_back(card(*j, row.key, date));
        // One double-booked card is enough to mark the whole cell.
        conflict = conflict || cards.back()["Conflict"].get<bool>();
      }
      std::string add = "/einsatzplan/auftrag?datum=" + date;
      // The link to a new job presets the day and, except in the last row, the machine or
      // employee. jobForm() reads these parameters.
      if (!row.key.empty()) add += (byEmployee ? "&mitarbeiter=" : "&maschine=") + fmtx::urlq(row.key);
      cells.push_back({{"Date", date}, {"Cards", cards}, {"Conflict", conflict}, {"Add", add},
                       {"Today", date == today}, {"Row", row.key}, {"RowName", row.name}});
    }
    return json{{"Key", row.key}, {"Name", row.name}, {"Inactive", !row.active}, {"Cells", cells}};
  }
};
}  // namespace

void board(App& app, const Request& r, Response& w) {
  // Held for the whole handler, because week refers into this data.
  auto d = app.store->Get();
  std::string today = clk::localDate(clk::now());
  std::string asked = queryValue(r, "woche");
  bool byEmployee = queryValue(r, "nach") == "mitarbeiter";
  // A missing or invalid "woche" falls back to the current week, and a date in midweek is moved to
  // its Monday.
  BoardWeek week(*d, byEmployee, today, billing::mondayOf(fmtx::isDate(asked) ? asked : today));
  const std::string& monday = week.monday;

  json days = json::array();
  for (int i = 0; i < 7; ++i)
    days.push_back({{"Date", week.dates[i]}, {"Label", dayLabel(i, week.dates[i])}, {"Today", week.dates[i] == today}});
  std::vector<BoardRow> rows = week.rows();
  // Must come before the week.row() calls below: it fills the set of double bookings, and without
  // it no card or cell would be marked.
  json conflicts = week.conflicts();
  json rowValues = json::array();
  for (auto& row : rows) rowValues.push_back(week.row(row));

  json v{{"Days", days},
         {"Rows", rowValues},
         {"ByEmployee", byEmployee},
         {"Monday", monday},
         {"Week", "Woche vom " + fmtx::date(monday, fmtx::DateFormat::DotLong) + " bis " +
                      fmtx::date(week.sunday, fmtx::DateFormat::DotLong)},
         {"PrevURL", boardURL(fmtx::addDays(monday, -7), byEmployee)},
         {"NextURL", boardURL(fmtx::addDays(monday, 7), byEmployee)},
         {"TodayURL", boardURL(billing::mondayOf(today), byEmployee)},
         {"MachinesURL", boardURL(monday, false)},
         {"EmployeesURL", boardURL(monday, true)},
         {"Self", boardURL(monday, byEmployee)},
         {"SelfQ", fmtx::urlq(boardURL(monday, byEmployee))},
         {"Conflicts", conflicts},
         {"HasConflicts", !conflicts.empty()},
         {"NoMachines", !byEmployee && rows.size() == 1}};
  // NoMachines, set just above, is true when the machine view has only the closing row, so there
  // are neither active machines nor inactive ones in use this week.
  render(app, w, r, "einsatzplan", "Einsatzplan", v, "einsatzplan");
}

// Reads the posted fields without judging them. Quantity and the current time are not set here;
// jobSave() adds them, as the quantity can fail to parse.
billing::JobInput jobInput(const Form& f) {
  billing::JobInput in;
  auto text = [&](std::string_view name) { return fmtx::trimText(f.get(name)); };
  in.id = parseID(f.get("id"));
  in.customerId = parseID(f.get("customer_id"));
  in.place = text("place");
  in.work = text("work");
  in.date = text("date");
  in.time = text("time");
  in.unit = text("unit");
  in.notes = text("notes");
  // Ids that parse to 0 and repeated ids are dropped, and the order of the form is kept: "3", "",
  // "3", "5" becomes 3, 5.
  for (auto& m : f.all("machine")) {
    int64_t id = parseID(m);
    if (id != 0 && std::find(in.machineIds.begin(), in.machineIds.end(), id) == in.machineIds.end())
      in.machineIds.push_back(id);
  }
  for (auto& e : f.all("employee")) {
    std::string id = fmtx::trimText(e);
    if (!id.empty() && std::find(in.employeeIds.begin(), in.employeeIds.end(), id) == in.employeeIds.end())
      in.employeeIds.push_back(id);
  }
  return in;
}

// Draws the form for a job that may be new (id 0), stored, or rebuilt from refused input. A
// non-null posted marks the refused case and makes the page carry the error.
void jobEditor(App& app, Response& w, const Request& r, const Data& d, const Job& j, const std::string& token,
               const std::string& backTo, const Form* posted, const std::string& error) {
  json machines = json::array();
  // Inactive machines stay in the list if the job already has them. Otherwise their boxes would be
  // missing and the next save would silently drop them; the employees below follow the same rule.
  std::set<int64_t> chosen(j.machine_ids.begin(), j.machine_ids.end());
  for (auto& m : d.machines)
    if (m.active || chosen.contains(m.id))
      machines.push_back({{"ID", m.id}, {"Name", m.name}, {"Checked", chosen.contains(m.id)}});
  json employees = json::array();
  std::set<std::string> people(j.employee_ids.begin(), j.employee_ids.end());
  for (auto& e : d.employees)
    if (e.active || people.contains(e.id))
      employees.push_back({{"ID", e.id}, {"Name", Name(e)}, {"Checked", people.contains(e.id)}});
  std::string_view state = j.id != 0 ? jobState(d, j) : kJobPlanned;
  json states = json::array();
  // Only these three can be chosen by hand. For a reported or billed job none of them is selected.
  for (auto s : {kJobPlanned, kJobUnderway, kJobDone})
    states.push_back({{"Value", s}, {"Selected", s == state}});
  // After a refusal the quantity is shown as typed, since text that is not a number has no value
  // in the job. The token is passed on only for new jobs.
  json v{{"J",
          {{"ID", j.id},
           {"Place", j.place},
           {"Work", j.work},
           {"Date", j.date},
           {"Time", j.time},
           {"Qty", posted ? fmtx::trimText(posted->get("quantity")) : j.quantity != 0 ? fmtx::numInput(j.quantity) : ""},
           {"Unit", j.unit},
           {"Notes", j.notes}}},
         {"Machines", machines},
         {"Employees", employees},
         {"HasEmployees", !employees.empty()},
         {"Existing", j.id != 0},
         {"State", state},
         {"Reported", !j.report_id.empty()},
         {"States", states},
         {"Token", j.id == 0 ? token : ""},
         {"Back", backTo},
         {"Units", json(billingUnits())}};
  tpl::RowLists lists{{"V.Customers", customerChoice(d, j.customer_id)}};
  std::string title = j.id != 0 ? "Auftrag bearbeiten" : "Neuer Auftrag";
  if (posted) renderRefused(app, w, r, error, "auftrag_form", title, v, "einsatzplan", &lists);
  else render(app, w, r, "auftrag_form", title, v, "einsatzplan", &lists);
}

void jobForm(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  std::string backTo = safeBack(queryValue(r, "back"), "/einsatzplan");
  // If this form has already created a job that still exists, for example when the user returns
  // with the browser's back button, it leads on to the board instead of offering a second entry.
  if (auto made = once::shownBefore(app, r); made && d->Job(made->id)) {
    redirect(w, backTo);
    return;
  }
  int64_t id = parseID(queryValue(r, "id"));
  Job fresh;
  const Job* j = &fresh;
  if (id != 0) {
    j = d->Job(id);
    if (!j) {
      w.text(404, "404 page not found");
      return;
    }
  } else {
    std::string date = queryValue(r, "datum");
    fresh.date = fmtx::isDate(date) ? date : clk::localDate(clk::now());
    // Unknown machines and employees in the address are ignored, so the new job starts without
    // them.
    if (int64_t m = parseID(queryValue(r, "maschine")); m != 0 && d->Machine(m)) fresh.machine_ids = {m};
    if (auto e = queryValue(r, "mitarbeiter"); d->Employee(e)) fresh.employee_ids = {e};
    fresh.customer_id = parseID(queryValue(r, "kunde"));
  }
  jobEditor(app, w, r, *d, *j, once::tokenFor(r), backTo, nullptr, "");
}

void jobSave(App& app, const Request& r, Response& w) {
  Form f(r);
  billing::JobInput in = jobInput(f);
  in.now = now();
  std::string token = fmtx::trimText(f.get("form_token"));
  std::string backTo = safeBack(f.get("back"), "/einsatzplan?woche=" + billing::mondayOf(in.date));
  auto current = app.store->Get();
  // Shows the form again with the user's input laid over the stored job, so that fields the form
  // doesn't carry, such as the report id, keep their stored values. Nothing is saved.
  auto refuse = [&](const std::string& error) {
    const Job* stored = current->Job(in.id);
    Job shown = stored ? *stored : Job{};
    shown.id = in.id;
    billing::applyJob(shown, in);
    jobEditor(app, w, r, *current, shown, token, backTo, &f, error);
  };
  // Parsed before checkJob(), which needs the complete input.
  auto qty = fmtx::readNum(fmtx::trimText(f.get("quantity")));
  if (!qty) return refuse(fmtx::notANumberText("Geplante Menge", fmtx::trimText(f.get("quantity"))));
  in.quantity = *qty;
  if (auto st = billing::checkJob(*current, in); !st) return refuse(st.error().msg);
  std::string state = fmtx::trimText(f.get("state"));
  // The token ties a new job to one form, so sending it twice doesn't create two jobs; the first
  // function tells whether the job made earlier still exists. Job and state are written in the
  // same step.
  auto done = once::saveOnce(
      app, token, in.id == 0, [](const Data& d, const App::FormMade& m) { return d.Job(m.id) != nullptr; },
      [&](Data& d) -> Result<App::FormMade> {
        auto saved = billing::saveJob(d, in);
        if (!saved) return std::unexpected(saved.error());
        const Job* j = std::as_const(d).Job(*saved);
        // The state is left alone when the form sent none, when it is unchanged, or when the job
        // already belongs to a report.
        if (!state.empty() && j->report_id.empty() && state != j->state)
          if (auto st = billing::setJobState(d, *saved, state); !st) return std::unexpected(st.error());
        return App::FormMade{*saved, ""};
      });
  // A repeated submission is not an error: the user gets the same confirmation as the first time.
  if (!done.status && !done.repeated) return refuse(done.status.error().msg);
  back(w, r, backTo, "Auftrag gespeichert.");
}

void jobMove(App& app, const Request& r, Response& w) {
  Form f(r);
  int64_t id = parseID(f.get("id"));
  std::string date = fmtx::trimText(f.get("datum"));
  billing::JobRowChange row;
  // a row change comes only from dragging; the day buttons keep the row
  if (f.has("nach")) {
    row.fromMachine = parseID(f.get("von"));
    row.toMachine = parseID(f.get("nach"));
  }
  if (f.has("nach_ma")) {
    row.fromEmployee = fmtx::trimText(f.get("von_ma"));
    row.toEmployee = fmtx::trimText(f.get("nach_ma"));
  }
  std::string target = safeBack(f.get("back"), "/einsatzplan");
  auto done = app.store->Update([&](Data& d) { return billing::moveJob(d, id, date, row); });
  if (!done) return fail(w, r, target, done.error());
  back(w, r, target, "Auftrag verschoben.");
}

void jobStateSave(App& app, const Request& r, Response& w) {
  Form f(r);
  int64_t id = parseID(f.get("id"));
  std::string target = safeBack(f.get("back"), "/einsatzplan");
  // The state text is passed on as sent; a refusal by setJobState() ends in the error path below.
  auto done = app.store->Update([&](Data& d) { return billing::setJobState(d, id, fmtx::trimText(f.get("zustand"))); });
  if (!done) return fail(w, r, target, done.error());
  back(w, r, target, "Zustand gespeichert.");
}

void jobDelete(App& app, const Request& r, Response& w) {
  Form f(r);
  int64_t id = parseID(f.get("id"));
  std::string target = safeBack(f.get("back"), "/einsatzplan");
  auto done = app.store->Update([&](Data& d) { return billing::deleteJob(d, id); });
  if (!done) return fail(w, r, target, done.error());
  back(w, r, target, "Auftrag gelöscht.");
}
}  // namespace

// Reading goes by GET and every change by POST. The paths must match the addresses built in
// boardURL() and BoardWeek::row().
void jobArea(Router& rt) {
  rt.menu(45, "Einsatzplan", "/einsatzplan", "einsatzplan", "M4 5h16v15H4zM4 10h16M9 5v15M8 3v4M16 3v4");
  rt.add("GET", "/einsatzplan", Guard::NeedData, board);
  rt.add("GET", "/einsatzplan/auftrag", Guard::NeedData, jobForm);
  rt.add("POST", "/einsatzplan/auftrag", Guard::Post, jobSave);
  rt.add("POST", "/einsatzplan/verschieben", Guard::Post, jobMove);
  rt.add("POST", "/einsatzplan/zustand", Guard::Post, jobStateSave);
  rt.add("POST", "/einsatzplan/loeschen", Guard::Post, jobDelete);
}
}  // namespace pages
