// The employees' records: checks, unique logins, new ids, deletion, the server's PIN marks.
#include <gtest/gtest.h>

#include "cloud/employees.h"

namespace {
// Employee input is first checked on its own, then one record is taken through creation, a refused
// duplicate, a change, the PIN mark and deletion. The steps share one Data and build on each
// other, with the id from the first save used by the later ones.
TEST(Employees, CheckedSavedAndMarked) {
  struct Case {
    cloud::EmployeeInput in;
    std::string error;
  } cases[] = {
      {{"", "", "hans", "1234", true}, "Bitte den Namen eintragen."},
      {{"", "Hans", "H", "1234", true},
       "Benutzername: 2–30 Zeichen, nur Kleinbuchstaben, Ziffern, Punkt, Bindestrich (z.B. «hans» oder «h.muster»)."},
      {{"", "Hans", "hans", "", true}, "PIN: 4 bis 12 Ziffern."},
      {{"emp-1", "Hans", "hans", "", true}, ""},  // a change keeps the PIN
      {{"", "Hans", "h.muster", "12a4", true}, "PIN: 4 bis 12 Ziffern."},
  };
  for (auto& c : cases) {
    auto st = cloud::checkEmployee(c.in);
    // An empty expected text means the input is accepted.
    EXPECT_EQ(st ? "" : st.error().msg, c.error) << c.in.login;
  }
  Data d;
  // The input says inactive, yet a new record starts active; the flag counts only on a later
  // change.
  auto id = cloud::saveEmployee(d, {"", "Hans Muster", "hans", "1234", false});
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->starts_with("emp-") && id->size() == 16);
  EXPECT_TRUE(d.employees.at(0).active) << "a new employee is active";
  EXPECT_EQ(cloud::saveEmployee(d, {"", "Hans B", "hans", "5678", true}).error().msg,
            "Der Benutzername «hans» ist schon vergeben.");
  // Keeping its own login is no duplicate, and the empty PIN is allowed because the id is given.
  ASSERT_TRUE(cloud::saveEmployee(d, {*id, "Hans M.", "hans", "", false}));
  EXPECT_EQ(d.employees.at(0).name, "Hans M.");
  EXPECT_FALSE(d.employees.at(0).active);
  cloud::markUsersSynced(d, {{*id, true}}, "2026-06-01T08:00:00");
  EXPECT_TRUE(d.employees.at(0).pin_set);
  EXPECT_EQ(d.employees.at(0).synced, "2026-06-01T08:00:00");
  ASSERT_TRUE(cloud::deleteEmployee(d, *id));
  EXPECT_EQ(cloud::deleteEmployee(d, *id).error().msg, "Mitarbeiter nicht gefunden.");
}
}  // namespace
