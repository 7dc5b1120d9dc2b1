#include "billing/jobs.h"

#include <optional>

#include <algorithm>
#include <map>

#include "store/format.h"
#include "store/invoicing.h"
#include "store/money.h"

namespace billing {
namespace {
// The minute of the day of "HH:MM", or none.
std::optional<int> minuteOfDay(std::string_view t) {
  if (t.size() != 5 || t[2] != ':') return std::nullopt;
  for (size_t i : {0u, 1u, 3u, 4u})
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  int h = (t[0] - '0') * 10 + (t[1] - '0'), m = (t[3] - '0') * 10 + (t[4] - '0');
  if (h >= 24 || m >= 60) return std::nullopt;
  return h * 60 + m;
}
bool isTime(std::string_view t) { return minuteOfDay(t).has_value(); }
}  // namespace

Status checkJob(const Data& d, const JobInput& in) {
  if (in.id != 0 && !d.Job(in.id)) return fail("Diesen Auftrag gibt es nicht mehr.");
  if (!d.Customer(in.customerId)) return fail("Bitte einen Kunden wählen.");
  if (!fmtx::isDate(in.date)) return fail("Bitte ein gültiges Datum angeben.");
  if (!in.time.empty() && !isTime(in.time)) return fail("Die Zeit «" + in.time + "» ist keine Uhrzeit (z. B. 07:30).");
  if (in.quantity < 0) return fail("Die geplante Menge darf nicht negativ sein.");
  if (!inputInRange(in.quantity)) return fail(outOfRangeText("Die geplante Menge"));
  for (int64_t m : in.machineIds)
    if (!d.Machine(m)) return fail("Eine gewählte Maschine gibt es nicht mehr.");
  for (auto& e : in.employeeIds)
    if (!d.Employee(e)) return fail("Einen gewählten Mitarbeiter gibt es nicht mehr.");
  return {};
}

void applyJob(Job& j, const JobInput& in) {
  j.customer_id = in.customerId;
  j.place = in.place;
  j.work = in.work;
  j.date = in.date;
  j.time = in.time;
  j.quantity = in.quantity;
  j.unit = in.unit;
  j.machine_ids = in.machineIds;
  j.employee_ids = in.employeeIds;
  j.notes = in.notes;
}

Result<int64_t> saveJob(Data& d, const JobInput& in) {
  if (auto st = checkJob(d, in); !st) return std::unexpected(st.error());
  if (in.id != 0) {
    applyJob(*d.Job(in.id), in);
    return in.id;
  }
  Job j;
  j.id = d.NewID();
  applyJob(j, in);
  j.state = std::string(kJobPlanned);
  j.created_at = in.now;
  d.jobs.push_back(std::move(j));
  return d.jobs.back().id;
}

namespace {
// `from` out of the list and `to` in (once); an empty `to` only takes out.
template <class T>
void swapIn(std::vector<T>& list, const T& from, const T& to, const T& none) {
  std::erase(list, from);
  if (to != none && std::find(list.begin(), list.end(), to) == list.end()) list.push_back(to);
}
}  // namespace

Status moveJob(Data& d, int64_t id, const std::string& date, const JobRowChange& row) {
  Job* j = d.Job(id);
  if (!j) return fail("Diesen Auftrag gibt es nicht mehr.");
  if (auto state = jobState(d, *j); state == kJobReported || state == kJobBilled)
    return fail("Der Auftrag ist schon " + std::string(state) + " und bleibt, wo er ist: der Plan stimmt so mit Rapport und Rechnung überein.");
  if (!fmtx::isDate(date)) return fail("Bitte ein gültiges Datum angeben.");
  if (row.toMachine != row.fromMachine) {
    if (row.toMachine != 0 && !d.Machine(row.toMachine)) return fail("Diese Maschine gibt es nicht mehr.");
    swapIn<int64_t>(j->machine_ids, row.fromMachine, row.toMachine, 0);
  }
  if (row.toEmployee != row.fromEmployee) {
    if (!row.toEmployee.empty() && !d.Employee(row.toEmployee)) return fail("Diesen Mitarbeiter gibt es nicht mehr.");
    swapIn<std::string>(j->employee_ids, row.fromEmployee, row.toEmployee, "");
  }
  j->date = date;
  return {};
}

Status setJobState(Data& d, int64_t id, std::string_view state) {
  Job* j = d.Job(id);
  if (!j) return fail("Diesen Auftrag gibt es nicht mehr.");
  if (state != kJobPlanned && state != kJobUnderway && state != kJobDone) return fail("Unbekannter Zustand.");
  if (!j->report_id.empty()) return fail("Der Auftrag ist schon rapportiert.");
  j->state = std::string(state);
  return {};
}

Status deleteJob(Data& d, int64_t id) {
  for (auto it = d.jobs.begin(); it != d.jobs.end(); ++it)
    if (it->id == id) {
      if (!it->report_id.empty()) return fail("Ein rapportierter Auftrag bleibt stehen.");
      d.jobs.erase(it);
      return {};
    }
  return fail("Diesen Auftrag gibt es nicht mehr.");
}

std::string mondayOf(std::string_view date) {
  // 2024-01-01 was a Monday
  auto days = fmtx::daysBetween("2024-01-01", date);
  if (!days) return "";
  int back = ((*days % 7) + 7) % 7;
  return fmtx::addDays(date, -back);
}

namespace {
// The minutes of the day a job takes, from its time for its planned hours (or 4 hours); none without a time.
std::optional<std::pair<int, int>> jobMinutes(const Job& j) {
  auto start = minuteOfDay(j.time);
  if (!start) return std::nullopt;
  bool hours = !fmtx::trimText(j.unit).empty() && isHourUnit(j.unit);
  double planned = hours && j.quantity > 0 && j.quantity <= 24 ? j.quantity : kPlannedHours;
  return std::pair{*start, *start + std::max(1, static_cast<int>(planned * 60 + 0.5))};
}

// The jobs of a day on one machine or employee that meet another: at overlapping times, or any two when one has
// no time.
std::vector<int64_t> meeting(const Data& d, const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  for (size_t a = 0; a < ids.size(); ++a)
    for (size_t b = 0; b < ids.size(); ++b) {
      if (a == b) continue;
      auto x = jobMinutes(*d.Job(ids[a])), y = jobMinutes(*d.Job(ids[b]));
      if (!x || !y || (x->first < y->second && y->first < x->second)) {
        out.push_back(ids[a]);
        break;
      }
    }
  return out;
}
}  // namespace

std::vector<JobConflict> jobConflicts(const Data& d, std::string_view from, std::string_view to) {
  std::map<std::pair<std::string, int64_t>, std::vector<int64_t>> byMachine;
  std::map<std::pair<std::string, std::string>, std::vector<int64_t>> byEmployee;
  for (auto& j : d.jobs) {
    if (j.date < from || j.date > to) continue;
    for (int64_t m : j.machine_ids) byMachine[{j.date, m}].push_back(j.id);
    for (auto& e : j.employee_ids) byEmployee[{j.date, e}].push_back(j.id);
  }
  std::vector<JobConflict> out;
  for (auto& [key, jobs] : byMachine)
    if (auto both = meeting(d, jobs); both.size() > 1) out.push_back({key.first, key.second, "", both});
  for (auto& [key, jobs] : byEmployee)
    if (auto both = meeting(d, jobs); both.size() > 1) out.push_back({key.first, 0, key.second, both});
  return out;
}
}  // namespace billing
