// Planned jobs: what a job needs, moving on the board, its state and the double bookings.
#include <gtest/gtest.h>

#include "billing/jobs.h"
#include "support/builders.h"

namespace {
using testing_support::customer;
using testing_support::machine;

Data planning() {
  Data d;
  d.customers.push_back(customer(1, "Anna", "Kühn"));
  d.machines.push_back(machine(10, "Mulcher").active());
  d.machines.push_back(machine(11, "Pflug").active());
  d.employees.push_back(Employee{"e1", "hans", "Hans", true});
  d.employees.push_back(Employee{"e2", "urs", "Urs", true});
  return d;
}

billing::JobInput job(std::string date, std::vector<int64_t> machines, std::vector<std::string> people) {
  billing::JobInput in;
  in.customerId = 1;
  in.work = "Mähen";
  in.date = std::move(date);
  in.machineIds = std::move(machines);
  in.employeeIds = std::move(people);
  in.now = "2026-12-14T08:00:00";
  return in;
}

TEST(Jobs, WhatAJobNeeds) {
  Data d = planning();
  struct Case {
    std::function<void(billing::JobInput&)> change;
    const char* error;
  } cases[] = {
      {[](auto&) {}, ""},
      {[](auto& in) { in.customerId = 7; }, "Bitte einen Kunden wählen."},
      {[](auto& in) { in.date = "14.12.2026"; }, "Bitte ein gültiges Datum angeben."},
      {[](auto& in) { in.time = "7:30"; }, "Die Zeit «7:30» ist keine Uhrzeit (z. B. 07:30)."},
      {[](auto& in) { in.time = "24:00"; }, "Die Zeit «24:00» ist keine Uhrzeit (z. B. 07:30)."},
      {[](auto& in) { in.quantity = -1; }, "Die geplante Menge darf nicht negativ sein."},
      {[](auto& in) { in.quantity = 2e9; }, "Die geplante Menge muss zwischen -1'000'000'000 und 1'000'000'000 liegen."},
      {[](auto& in) { in.machineIds = {99}; }, "Eine gewählte Maschine gibt es nicht mehr."},
      {[](auto& in) { in.employeeIds = {"nobody"}; }, "Einen gewählten Mitarbeiter gibt es nicht mehr."},
      {[](auto& in) { in.id = 5; }, "Diesen Auftrag gibt es nicht mehr."},
  };
  for (auto& c : cases) {
    auto in = job("2026-12-15", {10}, {"e1"});
    in.time = "07:30";
    c.change(in);
    auto st = billing::checkJob(d, in);
    EXPECT_EQ(st ? "" : st.error().msg, c.error);
  }
  auto id = billing::saveJob(d, job("2026-12-15", {10}, {"e1"}));
  ASSERT_TRUE(id);
  const Job* saved = d.Job(*id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(jobState(d, *saved), kJobPlanned);
  EXPECT_EQ(saved->created_at, "2026-12-14T08:00:00");
  EXPECT_FALSE(billing::saveJob(d, job("", {}, {})));
  EXPECT_EQ(d.jobs.size(), 1u) << "a refused job is not kept";
}

TEST(Jobs, MovesBetweenDaysAndRows) {
  Data d = planning();
  int64_t id = *billing::saveJob(d, job("2026-12-15", {10, 11}, {"e1"}));
  ASSERT_TRUE(billing::moveJob(d, id, "2026-12-17"));
  EXPECT_EQ(d.Job(id)->date, "2026-12-17");
  EXPECT_EQ(d.Job(id)->machine_ids, (std::vector<int64_t>{10, 11})) << "a day move keeps the rows";
  // from the Mulcher's row to the row without machine: the Pflug stays
  ASSERT_TRUE(billing::moveJob(d, id, "2026-12-17", {10, 0, "", ""}));
  EXPECT_EQ(d.Job(id)->machine_ids, (std::vector<int64_t>{11}));
  // into the Pflug's row where it already is: once
  ASSERT_TRUE(billing::moveJob(d, id, "2026-12-18", {0, 11, "", ""}));
  EXPECT_EQ(d.Job(id)->machine_ids, (std::vector<int64_t>{11}));
  ASSERT_TRUE(billing::moveJob(d, id, "2026-12-18", {0, 0, "e1", "e2"}));
  EXPECT_EQ(d.Job(id)->employee_ids, (std::vector<std::string>{"e2"}));
  EXPECT_EQ(billing::moveJob(d, id, "morgen").error().msg, "Bitte ein gültiges Datum angeben.");
  EXPECT_EQ(billing::moveJob(d, id, "2026-12-18", {0, 99, "", ""}).error().msg, "Diese Maschine gibt es nicht mehr.");
  EXPECT_EQ(billing::moveJob(d, 999, "2026-12-18").error().msg, "Diesen Auftrag gibt es nicht mehr.");
  EXPECT_EQ(d.Job(id)->date, "2026-12-18");
}

TEST(Jobs, StateFollowsTheReportAndTheBill) {
  Data d = planning();
  int64_t id = *billing::saveJob(d, job("2026-12-15", {10}, {"e1"}));
  ASSERT_TRUE(billing::setJobState(d, id, kJobUnderway));
  EXPECT_EQ(jobState(d, *d.Job(id)), kJobUnderway);
  EXPECT_FALSE(billing::setJobState(d, id, "verrechnet")) << "set by the program alone";
  ASSERT_TRUE(linkJobReport(d, id, "r-1"));
  ASSERT_TRUE(linkJobReport(d, id, "r-2"));  // a second phone's report for the same job
  EXPECT_EQ(d.Job(id)->report_id, "r-1") << "the job keeps its first report";
  EXPECT_EQ(jobState(d, *d.Job(id)), kJobReported);
  EXPECT_EQ(billing::setJobState(d, id, kJobPlanned).error().msg, "Der Auftrag ist schon rapportiert.");
  EXPECT_EQ(billing::deleteJob(d, id).error().msg, "Ein rapportierter Auftrag bleibt stehen.");
  // a reported job stays where it is on the board
  auto moved = billing::moveJob(d, id, "2026-12-17");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().msg.starts_with("Der Auftrag ist schon rapportiert und bleibt, wo er ist")) << moved.error().msg;
  EXPECT_EQ(d.Job(id)->date, "2026-12-15");
  Rental r;
  r.id = 50;
  r.customer_id = 1;
  r.rapport_ids = {"r-1"};
  d.rentals.push_back(r);
  EXPECT_EQ(jobState(d, *d.Job(id)), kJobReported) << "a rental not yet billed";
  d.rentals[0].billed = true;
  EXPECT_EQ(jobState(d, *d.Job(id)), kJobBilled);
  int64_t other = *billing::saveJob(d, job("2026-12-16", {}, {}));
  EXPECT_TRUE(billing::deleteJob(d, other));
  EXPECT_EQ(d.jobs.size(), 1u);
}

TEST(Jobs, WeeksAndDoubleBookings) {
  for (auto [date, monday] : {std::pair{"2026-12-14", "2026-12-14"}, {"2026-12-20", "2026-12-14"},
                              {"2026-12-21", "2026-12-21"}, {"2024-01-01", "2024-01-01"}, {"2023-12-31", "2023-12-25"},
                              {"2027-03-01", "2027-03-01"}, {"kein Datum", ""}})
    EXPECT_EQ(billing::mondayOf(date), monday) << date;
  Data d = planning();
  (void)billing::saveJob(d, job("2026-12-15", {10}, {"e1"}));
  (void)billing::saveJob(d, job("2026-12-15", {10, 11}, {"e2"}));
  (void)billing::saveJob(d, job("2026-12-16", {11}, {"e2"}));
  (void)billing::saveJob(d, job("2026-12-16", {}, {"e2"}));
  (void)billing::saveJob(d, job("2026-12-22", {11}, {"e2"}));  // next week
  (void)billing::saveJob(d, job("2026-12-22", {11}, {"e2"}));
  auto found = billing::jobConflicts(d, "2026-12-14", "2026-12-20");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].date, "2026-12-15");
  EXPECT_EQ(found[0].machineId, 10);
  EXPECT_EQ(found[0].jobs.size(), 2u);
  EXPECT_EQ(found[1].date, "2026-12-16");
  EXPECT_EQ(found[1].employeeId, "e2");
}

// Jobs with times are double only where their times meet: from the time for the planned hours, else for
// four hours; a job without a time meets every other job of the day.
TEST(Jobs, ADoubleBookingNeedsTimesThatMeet) {
  struct Case {
    const char* what;
    std::string first, second;
    double hours;  // the first job's planned hours (0: none given)
    bool doubled;
  } cases[] = {
      {"a farm in the morning, another in the afternoon", "07:30", "13:00", 0, false},
      {"four hours from 10:00 reach past 13:00", "10:00", "13:00", 0, true},
      {"two planned hours end before the second", "10:00", "13:00", 2, false},
      {"six planned hours reach into the afternoon", "07:30", "13:00", 6, true},
      {"the same time", "08:00", "08:00", 0, true},
      {"one without a time", "", "13:00", 0, true},
      {"both without a time", "", "", 0, true},
  };
  for (auto& c : cases) {
    Data d = planning();
    auto a = job("2026-12-15", {10}, {});
    a.time = c.first;
    if (c.hours > 0) {
      a.quantity = c.hours;
      a.unit = "h";
    }
    auto b = job("2026-12-15", {10}, {});
    b.time = c.second;
    ASSERT_TRUE(billing::saveJob(d, a)) << c.what;
    ASSERT_TRUE(billing::saveJob(d, b)) << c.what;
    EXPECT_EQ(billing::jobConflicts(d, "2026-12-14", "2026-12-20").size(), c.doubled ? 1u : 0u) << c.what;
  }
}
}  // namespace
