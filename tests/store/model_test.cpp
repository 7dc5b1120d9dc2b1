// Lookups on the data set: settings as text, customer names, new ids.
#include <gtest/gtest.h>

#include "store/model.h"
#include "store/store.h"
#include "support/test_support.h"
#include "support/builders.h"

#include <utility>

namespace {

// Settings hold raw JSON text, so a JSON string carries its own quotes: "\"30\"" and "30" both
// read as 30. Booleans become ja and nein, numbers are written anew (1e3 gives 1000), and lists
// and objects come back as their JSON text.
TEST(Model, SettingTurnsEveryJsonTypeIntoText) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"30", "30"},          {"30.5", "30.5"},     {"\"30\"", "30"},   {"true", "ja"},
      {"false", "nein"},     {"null", ""},         {"[1,2]", "[1,2]"}, {"{\"a\":1}", "{\"a\":1}"},
      {"8.1", "8.1"},        {"1e3", "1000"},      {"-4", "-4"},       {"0.00001", "1e-05"},
      {"1234567.5", "1.2345675e+06"},              {"\"a\\u003cb\"", "a<b"},
  };
  for (auto& c : cases) {
    Data d;
    d.settings["payment_days"] = c.raw;
    EXPECT_EQ(d.Setting("payment_days"), c.want) << c.raw;
  }
  Data empty;
  // A missing setting reads the same as a stored null.
  EXPECT_EQ(empty.Setting("payment_days"), "");
}

TEST(Model, CustomerNames) {
  Data d;
  auto add = [&](int64_t id, std::string first, std::string last, std::string company) {
    d.customers.push_back(testing_support::customer(id, std::move(first), std::move(last)).company(std::move(company)));
  };
  add(1, "Hans", "Muster", "");
  add(2, "Hans", "Muster", "Muster AG");
  add(3, "", "", "Muster AG");
  // A name of blanks only counts as no name, so this record falls back to its id.
  add(4, " ", "", "");
  add(5, "", "Muster", "");
  EXPECT_EQ(d.CustomerName(1), "Hans Muster");
  EXPECT_EQ(d.CustomerName(2), "Hans Muster – Muster AG");
  EXPECT_EQ(d.CustomerName(3), "Muster AG");
  EXPECT_EQ(d.CustomerName(4), "Kunde 4");
  EXPECT_EQ(d.CustomerName(5), "Muster");
  // Id 0 stands for no customer and gives a dash, while an id that no record has is marked as
  // missing.
  EXPECT_EQ(d.CustomerName(0), "–");
  EXPECT_EQ(d.CustomerName(77), "Kunde 77 (fehlt)");
  ASSERT_NE(d.Customer(3), nullptr);
  EXPECT_EQ(d.Customer(3)->company, "Muster AG");
  // Ids are looked up per list: 3 is a customer here, but no machine has it.
  EXPECT_EQ(d.Machine(3), nullptr);
}

TEST(Model, NewIdSkipsIdsInUse) {
  Data d;
  d.next_id = 5;
  d.customers.push_back(testing_support::customer(9, "", ""));
  // The counter at 5 lags behind the highest id 9, so 10 is handed out and the counter moves on to
  // 11.
  EXPECT_EQ(d.NewID(), 10);
  EXPECT_EQ(d.next_id, 11);

  Data fresh;
  fresh.next_id = 1;
  EXPECT_EQ(fresh.NewID(), 1);
  EXPECT_EQ(fresh.NewID(), 2);
  EXPECT_EQ(fresh.NewID(), 3);

  Data zero;  // a file without next_id
  EXPECT_EQ(zero.NewID(), 1);

  Data mixed;  // ids in every scanned list count; offers are not scanned
  mixed.next_id = 1;
  mixed.machines.push_back(Machine{});
  mixed.machines[0].id = 4;
  mixed.invoices.push_back(Invoice{});
  mixed.invoices[0].id = 12;
  mixed.rentals.push_back(Rental{});
  mixed.rentals[0].id = 6;
  mixed.offers.push_back(Offer{});
  mixed.offers[0].id = 40;
  // The highest scanned id is the invoice's 12, hence 13. The offer's 40 does not raise it.
  EXPECT_EQ(mixed.NewID(), 13);
}

}  // namespace

// Published data answers lookups from its index; the answers are those of a scan.
TEST(Model, PublishedDataLooksUpLikeAScan) {
  testing_support::TempDir dir;
  auto store = Store::OpenStore(dir.path()).value();
  Data d;
  d.next_id = 1;
  for (int64_t id : {5, 6, 5}) {  // an id twice: the first record counts
    // The list size at the time of adding makes the names distinct, Kunde 0 to Kunde 2, so the
    // lookup of 5 shows which of the two records was found.
    d.customers.push_back(testing_support::customer(id, "", "Kunde " + std::to_string(d.customers.size())));
  }
  for (int64_t id : {10, 11}) {
    Rental r;
    r.id = id;
    r.customer_id = 5;
    d.rentals.push_back(r);
  }
  Invoice inv;
  inv.id = 20;
  inv.customer_id = 6;
  for (int64_t rental : {10, 10, 11}) {
    InvoiceItem it;
    it.rental_id = rental;
    inv.items.push_back(it);
  }
  d.invoices.push_back(inv);
  ASSERT_TRUE(store->Replace(d, "Test"));

  auto snap = store->Get();
  // Guards the checks below: without an index the lookups would scan, and the test would prove
  // nothing about the indexed path.
  ASSERT_NE(snap->Index(), nullptr);
  EXPECT_EQ(snap->Customer(5)->last_name, "Kunde 0");
  EXPECT_EQ(snap->Customer(7), nullptr);
  EXPECT_EQ(snap->Rental(11)->id, 11);
  EXPECT_EQ(snap->Invoice(20)->customer_id, 6);
  auto ix = indexOf(*snap);
  EXPECT_EQ(ix->rentalsOfCustomer.all(5).size(), 2u);
  EXPECT_EQ(ix->invoicesOfCustomer.all(6).size(), 1u);
  EXPECT_EQ(ix->invoicesOfRental.all(10).size(), 1u);  // once, though it bills two positions
  EXPECT_EQ(ix->invoicesOfRental.all(11).size(), 1u);

  // a change works on a copy without an index, and the next snapshot has a fresh one
  ASSERT_TRUE(store->Update([](Data& w) -> Status {
    EXPECT_EQ(w.Index(), nullptr);
    w.customers.push_back(testing_support::customer(7, "", ""));
    // as_const selects the const lookup. With no index on the working copy, it must find the
    // customer added just above.
    EXPECT_NE(std::as_const(w).Customer(7), nullptr);
    return {};
  }));
  EXPECT_NE(store->Get()->Customer(7), nullptr);
  EXPECT_EQ(snap->Customer(7), nullptr);  // the old snapshot is as it was
  // Copying leaves the index behind, since changes to the copy would make it stale. Equality
  // compares the data alone, so the copy still equals its indexed source.
  Data copy = *store->Get();
  EXPECT_EQ(copy.Index(), nullptr);
  EXPECT_TRUE(copy == *store->Get());
}

namespace {
TEST(Extra, CopiesOwnTheirMembersAndEmptyIsEmpty) {
  Position a;
  EXPECT_TRUE(a.X.empty());
  a.X["b"] = "1";
  a.X["a"] = "\"x\"";
  Position b = a;
  b.X["a"] = "2";
  EXPECT_EQ(a.X.at("a"), "\"x\"") << "a copy changes only itself";
  EXPECT_NE(a, b);
  // The members were added as b, then a, so the order a, b comes from the container and not from
  // insertion.
  std::vector<std::string> order;
  for (auto& [k, v] : a.X) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"})) << "written sorted by name";
  b = a;
  EXPECT_EQ(a, b);
  b.X.clear();
  EXPECT_EQ(b, Position{}) << "no members and cleared members are the same";
  // at() on a missing name throws and does not add the name. The cast to void discards the unused
  // result.
  EXPECT_THROW((void)b.X.at("a"), std::out_of_range);
}
}  // namespace
