// Planned jobs ("Aufträge"): saving, moving on the week board, their state and the double
// bookings a week shows.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "store/model.h"
#include "store/report_state.h"

namespace billing {
struct JobInput {
  int64_t id = 0;  // 0: a new job
  int64_t customerId = 0;
  std::string place, work, date, time, unit, notes;
  double quantity = 0;
  std::vector<int64_t> machineIds;
  std::vector<std::string> employeeIds;
  std::string now;  // the moment of the change, as stored
};
// A customer that exists, a date, a time "HH:MM" or none, a planned quantity not below 0 and in
// the input range, machines and employees that exist.
Status checkJob(const Data& d, const JobInput& in);
// The saved job's id; a changed job keeps its state and report.
Result<int64_t> saveJob(Data& d, const JobInput& in);
// The entered fields onto a job, as saving puts them (also to show a refused form again).
void applyJob(Job& j, const JobInput& in);
// A move on the board from one row to another: a machine's (0: the row of jobs without one) or
// an employee's ("": without one). Rows of the same kind, or none at all.
struct JobRowChange {
  int64_t fromMachine = 0, toMachine = 0;
  std::string fromEmployee, toEmployee;
};
// On the board: to another day and, with `row`, from one row to another; the job's other
// machines and employees stay with it. A reported or billed job stays where it is.
Status moveJob(Data& d, int64_t id, const std::string& date, const JobRowChange& row = {});
// "geplant", "unterwegs" or "erledigt"; a job already reported keeps that.
Status setJobState(Data& d, int64_t id, std::string_view state);
// Refused once its work report came in.
Status deleteJob(Data& d, int64_t id);

// The Monday of the week that holds the date ("" for no date).
std::string mondayOf(std::string_view date);
// The hours a job with a time is planned for, when its quantity is not in hours.
inline constexpr double kPlannedHours = 4;
// A machine or an employee planned twice at one time: on one day, at times that overlap (from a job's
// time for its hours, or `kPlannedHours`), or at all when one of the jobs has no time.
struct JobConflict {
  std::string date;
  int64_t machineId = 0;   // or
  std::string employeeId;  // the one planned twice
  std::vector<int64_t> jobs;
};
// The double bookings from `from` to `to` (both "YYYY-MM-DD", inclusive).
std::vector<JobConflict> jobConflicts(const Data& d, std::string_view from, std::string_view to);
}  // namespace billing
