// The dispatch board and the job form through their handlers.
#include <gtest/gtest.h>

#include "billing/jobs.h"
#include "pages/form_fill.h"
#include "pages/web_support.h"
#include "support/builders.h"

namespace {
struct Board : ::testing::Test {
  WebFixture fx;
  testing_support::FixedClock clock{"2026-12-16 09:00:00"};  // a Wednesday
  void SetUp() override {
    fx.firstRun();
    ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
      d.customers.push_back(testing_support::customer(1, "Anna", "Kühn"));
      d.machines.push_back(testing_support::machine(10, "Mulcher").active());
      d.machines.push_back(testing_support::machine(11, "Pflug").active());
      d.employees.push_back(Employee{"e1", "hans", "Hans", true});
      return {};
    }));
  }
  std::shared_ptr<const Data> data() { return fx.app->store->Get(); }
  // the board's cell of a row and a day, as the page shows it
  std::string cell(const std::string& page, const std::string& date, const std::string& row) {
    auto at = page.find("data-date=\"" + date + "\" data-row=\"" + row + "\"");
    if (at == std::string::npos) return "";
    at = page.rfind("<td", at);
    return page.substr(at, page.find("</td>", at) - at);
  }
};

TEST_F(Board, AJobPlannedInAFreeCellShowsInItsRowAndDay) {
  auto board = fx.get("/einsatzplan");
  ASSERT_EQ(board.status, 200);
  EXPECT_NE(board.body.find("Woche vom 14.12.2026 bis 20.12.2026"), std::string::npos);
  EXPECT_NE(board.body.find("Mi 16.12. <span class=\"badge good\">heute</span>"), std::string::npos);
  EXPECT_NE(cell(board.body, "2026-12-17", "11").find("/einsatzplan/auftrag?datum=2026-12-17&amp;maschine=11"),
            std::string::npos)
      << "a free cell leads to a new job for its day and machine";

  auto form = fx.get("/einsatzplan/auftrag?datum=2026-12-17&maschine=11");
  ASSERT_EQ(form.status, 200);
  EXPECT_NE(form.body.find("name=\"date\" value=\"2026-12-17\""), std::string::npos);
  EXPECT_NE(form.body.find("value=\"11\" checked"), std::string::npos);
  auto at = form.body.find("name=\"form_token\" value=\"");
  ASSERT_NE(at, std::string::npos);
  at += sizeof("name=\"form_token\" value=\"") - 1;
  std::string post = "form_token=" + form.body.substr(at, form.body.find('"', at) - at) +
                     "&id=0&date=2026-12-17&machine=11&customer_id=1&work=M%C3%A4hen&place=Parzelle+4&time=07%3A30"
                     "&quantity=2%2C5&unit=ha&employee=e1";
  auto saved = fx.post("/einsatzplan/auftrag", post);
  ASSERT_EQ(saved.status, 303) << saved.body;
  ASSERT_EQ(data()->jobs.size(), 1u);
  const Job& j = data()->jobs[0];
  EXPECT_EQ(j.machine_ids, (std::vector<int64_t>{11}));
  EXPECT_EQ(j.employee_ids, (std::vector<std::string>{"e1"}));
  EXPECT_DOUBLE_EQ(j.quantity, 2.5);
  EXPECT_EQ(j.time, "07:30");
  EXPECT_EQ(fx.post("/einsatzplan/auftrag", post).status, 303);
  EXPECT_EQ(data()->jobs.size(), 1u) << "the same form sent twice makes one job";

  board = fx.get("/einsatzplan?woche=2026-12-17");
  std::string there = cell(board.body, "2026-12-17", "11");
  EXPECT_NE(there.find("07:30 Anna Kühn"), std::string::npos) << there;
  EXPECT_NE(there.find("Mähen"), std::string::npos);
  EXPECT_NE(there.find("2.5 ha"), std::string::npos);
  EXPECT_NE(there.find("Hans"), std::string::npos);
  EXPECT_EQ(cell(board.body, "2026-12-17", "10").find("Anna Kühn"), std::string::npos);
  auto byPeople = fx.get("/einsatzplan?woche=2026-12-14&nach=mitarbeiter");
  EXPECT_NE(cell(byPeople.body, "2026-12-17", "e1").find("Pflug"), std::string::npos)
      << "by employee the card names the machines";
}

TEST_F(Board, RefusedFormKeepsWhatWasTyped) {
  auto bad = fx.post("/einsatzplan/auftrag", "id=0&customer_id=1&date=2026-12-17&quantity=zwei&work=Pressen");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(form_fill::errorShown(bad.body), "Geplante Menge: «zwei» ist keine gültige Zahl.");
  EXPECT_NE(bad.body.find("name=\"quantity\" value=\"zwei\""), std::string::npos);
  EXPECT_NE(bad.body.find("value=\"Pressen\""), std::string::npos);
  auto noCustomer = fx.post("/einsatzplan/auftrag", "id=0&date=2026-12-17&work=Pressen");
  EXPECT_EQ(form_fill::errorShown(noCustomer.body), "Bitte einen Kunden wählen.");
  EXPECT_TRUE(data()->jobs.empty());
}

TEST_F(Board, MovedJobsAndDoubleBookingsShowAtAGlance) {
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    for (auto [date, machine] : {std::pair{"2026-12-15", 10}, {"2026-12-16", 10}}) {
      billing::JobInput in;
      in.customerId = 1;
      in.date = date;
      in.machineIds = {machine};
      if (auto id = billing::saveJob(d, in); !id) return std::unexpected(id.error());
    }
    return {};
  }));
  int64_t first = data()->jobs[0].id, second = data()->jobs[1].id;
  auto board = fx.get("/einsatzplan");
  EXPECT_EQ(board.body.find("Doppelt geplant"), std::string::npos);
  // dragged from Tuesday's Mulcher cell to Wednesday's: the Mulcher is planned twice that day
  auto moved = fx.post("/einsatzplan/verschieben", "id=" + std::to_string(first) +
                                                      "&datum=2026-12-16&von=10&nach=10&back=%2Feinsatzplan%3Fwoche%3D2026-12-14");
  EXPECT_EQ(moved.header("Location"), "/einsatzplan?woche=2026-12-14&ok=Auftrag+verschoben.");
  board = fx.get("/einsatzplan?woche=2026-12-14");
  EXPECT_NE(board.body.find("Mulcher ist am Mi 16.12. 2× geplant"), std::string::npos);
  std::string wednesday = cell(board.body, "2026-12-16", "10");
  EXPECT_NE(wednesday.find("slot today conflict"), std::string::npos) << wednesday;
  EXPECT_EQ(wednesday.find("/einsatzplan/auftrag?id=" + std::to_string(second)) != std::string::npos, true);
  // to the Pflug's row, the day button keeps the row: the conflict is gone
  fx.post("/einsatzplan/verschieben", "id=" + std::to_string(second) + "&datum=2026-12-16&von=10&nach=11");
  fx.post("/einsatzplan/verschieben", "id=" + std::to_string(second) + "&datum=2026-12-17");
  EXPECT_EQ(data()->jobs[1].machine_ids, (std::vector<int64_t>{11}));
  EXPECT_EQ(data()->jobs[1].date, "2026-12-17");
  EXPECT_EQ(fx.get("/einsatzplan").body.find("Doppelt geplant"), std::string::npos);
  auto unknown = fx.post("/einsatzplan/verschieben", "id=999&datum=2026-12-17");
  EXPECT_EQ(unknown.header("Location"), "/einsatzplan?fehler=Diesen+Auftrag+gibt+es+nicht+mehr.");
}

TEST_F(Board, StateAndDeletion) {
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    billing::JobInput in;
    in.customerId = 1;
    in.date = "2026-12-16";
    if (auto id = billing::saveJob(d, in); !id) return std::unexpected(id.error());
    return {};
  }));
  std::string id = std::to_string(data()->jobs[0].id);
  fx.post("/einsatzplan/zustand", "id=" + id + "&zustand=unterwegs");
  EXPECT_EQ(data()->jobs[0].state, "unterwegs");
  EXPECT_NE(fx.get("/einsatzplan").body.find("badge warn\">unterwegs"), std::string::npos);
  auto odd = fx.post("/einsatzplan/zustand", "id=" + id + "&zustand=verrechnet");
  EXPECT_EQ(odd.header("Location"), "/einsatzplan?fehler=Unbekannter+Zustand.");
  fx.post("/einsatzplan/loeschen", "id=" + id);
  EXPECT_TRUE(data()->jobs.empty());
}
}  // namespace
