// Records shared between data sets, and saves that copy the text of unchanged records from the
// file written last: the file must always be exactly what a full encoding writes.
#include <gtest/gtest.h>

#include <functional>

#include "store/store.h"
#include "support/test_support.h"
#include "support/builders.h"

using testing_support::readAll;
using testing_support::TempDir;
using testing_support::writeAll;

namespace {

Data sample() {
  Data d;
  d.next_id = 1;
  d.settings["owner_name"] = "\"Hans\"";
  for (int i = 0; i < 6; ++i) {
    Customer c;
    c.id = d.NewID();
    c.last_name = "Kunde " + std::to_string(i);
    if (i == 2) c.X["zukunft"] = "{\"a\": [1, 2]}";
    d.customers.push_back(c);
  }
  for (int i = 0; i < 4; ++i) {
    Rental r;
    r.id = d.NewID();
    r.customer_id = d.customers[static_cast<size_t>(i)].id;
    r.description = "Arbeit \"" + std::to_string(i) + "\" <ä>";
    r.positions.push_back(testing_support::position("machine", 0, 1.5 + i, 80).id(1));
    d.rentals.push_back(r);
  }
  Invoice inv;
  inv.id = d.NewID();
  inv.number = "2026-0001";
  inv.customer_id = d.customers[0].id;
  d.invoices.push_back(inv);
  return d;
}

TEST(Records, ACopySharesUntilOneSideChanges) {
  Records<Customer> a;
  Customer c;
  c.id = 1;
  c.last_name = "Meier";
  a.push_back(c);
  c.id = 2;
  a.push_back(c);
  const Records<Customer> before = a;
  Records<Customer> b = a;
  EXPECT_EQ(&std::as_const(a)[0], &std::as_const(b)[0]) << "a copy shares its records";

  b[1].last_name = "Müller";
  EXPECT_EQ(std::as_const(a)[1].last_name, "Meier") << "a change through the copy stays in the copy";
  EXPECT_EQ(&std::as_const(a)[0], &std::as_const(b)[0]) << "the other record is still shared";
  EXPECT_FALSE(a == b);

  Customer* own = &b[1];
  EXPECT_EQ(own, &b[1]) << "a record only one list holds is changed in place";
  b.mut(b.begin()).first_name = "Eva";
  b.eraseIf([](const Customer& x) { return x.id == 2; });
  EXPECT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].first_name, "Eva");
  EXPECT_TRUE(a == before) << "the original never changed";
}

struct Step {
  const char* name;
  std::function<void(Data&)> change;
};

// After each change the file equals the full encoding of the data, also when the change left
// most records alone, removed some, added some or touched unknown members.
TEST(SaveReuse, TheFileIsAlwaysTheFullEncoding) {
  TempDir dir;
  writeAll(dir / "daten.json", encodeData(sample()).value());
  auto s = Store::OpenStore(dir.path(), {std::chrono::milliseconds(0)}).value();
  const Step steps[] = {
      {"first save", [](Data&) {}},
      {"one customer", [](Data& d) { d.customers[3].city = "Thun"; }},
      {"nothing", [](Data&) {}},
      {"first and last", [](Data& d) {
         d.customers[0].zip = "3600";
         d.customers[d.customers.size() - 1].zip = "3012";
       }},
      {"remove in the middle", [](Data& d) { d.customers.eraseIf([](const Customer& c) { return c.id == 3; }); }},
      {"remove the first", [](Data& d) { d.customers.erase(d.customers.begin()); }},
      {"add", [](Data& d) {
         d.customers.push_back(testing_support::customer(d.NewID(), "", "").company("Hof & Co"));
       }},
      {"unknown member of a record", [](Data& d) { d.customers[1].X["zukunft"] = "[3]"; }},
      {"unknown member of the file", [](Data& d) { d.Extra["neu"] = "{\"b\":1}"; }},
      {"positions of a rental", [](Data& d) { d.rentals[2].positions[0].quantity = 7.25; }},
      {"empty list", [](Data& d) { d.invoices.clear(); }},
      {"list again", [](Data& d) {
         Invoice inv;
         inv.id = d.NewID();
         d.invoices.push_back(inv);
       }},
  };
  for (auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(s->Update([&](Data& d) {
      step.change(d);
      return Status{};
    }));
    EXPECT_EQ(readAll(dir / "daten.json"), encodeData(*s->Get()).value());
  }
}

// Unchanged records really are copied from the file: a byte changed behind the store's back
// (size and time kept) comes back, while the changed record is written anew.
TEST(SaveReuse, UnchangedRecordsAreCopiedFromTheFile) {
  TempDir dir;
  writeAll(dir / "daten.json", encodeData(sample()).value());
  auto s = Store::OpenStore(dir.path(), {std::chrono::milliseconds(0)}).value();
  ASSERT_TRUE(s->Update([](Data&) { return Status{}; }));
  auto file = dir / "daten.json";
  std::string text = readAll(file);
  auto at = text.find("Kunde 4");
  ASSERT_NE(at, std::string::npos);
  text[at] = 'M';
  auto time = std::filesystem::last_write_time(file);
  writeAll(file, text);
  std::filesystem::last_write_time(file, time);
  ASSERT_TRUE(s->Update([](Data& d) {
    d.customers[0].last_name = "Neu";
    return Status{};
  }));
  text = readAll(file);
  EXPECT_NE(text.find("Munde 4"), std::string::npos) << "customer 4 was copied";
  EXPECT_NE(text.find("\"last_name\": \"Neu\""), std::string::npos);
}

// A file that is no longer the one the store wrote is never a source of record texts.
TEST(SaveReuse, AFileReplacedMeanwhileIsNotCopiedFrom) {
  // the file and the encoding it is compared with carry the same moment, also across a second's turn
  testing_support::FixedClock clock{"2026-12-18 06:00:00"};
  TempDir dir;
  writeAll(dir / "daten.json", encodeData(sample()).value());
  auto s = Store::OpenStore(dir.path(), {std::chrono::milliseconds(0)}).value();
  ASSERT_TRUE(s->Update([](Data&) { return Status{}; }));
  // same length, other bytes: a changed time alone tells it apart
  std::string other = readAll(dir / "daten.json");
  for (auto& ch : other)
    if (ch == 'K') ch = 'X';
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  writeAll(dir / "daten.json", other);
  ASSERT_TRUE(s->Update([](Data& d) {
    d.settings["owner_name"] = "\"Eva\"";
    return Status{};
  }));
  EXPECT_EQ(readAll(dir / "daten.json"), encodeData(*s->Get()).value());

  // after a restore and its undo the data held in memory is written whole
  ASSERT_TRUE(s->RestoreFileLocked(other));
  ASSERT_TRUE(s->UndoRestoreLocked());
  EXPECT_EQ(readAll(dir / "daten.json"), encodeData(*s->Get()).value());
}

// A failing change or save leaves the published data and its shared records as they were.
TEST(SaveReuse, AFailedChangeLeavesSharedRecordsAlone) {
  TempDir dir;
  writeAll(dir / "daten.json", encodeData(sample()).value());
  auto s = Store::OpenStore(dir.path(), {std::chrono::milliseconds(0)}).value();
  auto before = s->Get();
  std::string name = before->customers[0].last_name;
  auto st = s->Update([](Data& d) {
    d.customers[0].last_name = "geändert";
    return Status(fail("abgebrochen"));
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(s->Get()->customers[0].last_name, name);
  EXPECT_EQ(before->customers[0].last_name, name);

  st = s->Update([](Data& d) {
    d.rentals[0].positions[0].rate = std::numeric_limits<double>::infinity();
    return Status{};
  });
  ASSERT_FALSE(st) << "a number JSON cannot hold fails the save";
  EXPECT_EQ(s->Get()->rentals[0].positions[0].rate, 80);
  ASSERT_TRUE(s->Update([](Data&) { return Status{}; }));
  EXPECT_EQ(readAll(dir / "daten.json"), encodeData(*s->Get()).value());
}
}  // namespace
