// Lookups on the data set: settings as text, customer names, new ids.
#include <gtest/gtest.h>

#include "store/model.h"

namespace {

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
  EXPECT_EQ(empty.Setting("payment_days"), "");
}

TEST(Model, CustomerNames) {
  Data d;
  auto add = [&](int64_t id, std::string first, std::string last, std::string company) {
    Customer c;
    c.id = id;
    c.first_name = std::move(first);
    c.last_name = std::move(last);
    c.company = std::move(company);
    d.customers.push_back(c);
  };
  add(1, "Hans", "Muster", "");
  add(2, "Hans", "Muster", "Muster AG");
  add(3, "", "", "Muster AG");
  add(4, " ", "", "");
  add(5, "", "Muster", "");
  EXPECT_EQ(d.CustomerName(1), "Hans Muster");
  EXPECT_EQ(d.CustomerName(2), "Hans Muster – Muster AG");
  EXPECT_EQ(d.CustomerName(3), "Muster AG");
  EXPECT_EQ(d.CustomerName(4), "Kunde 4");
  EXPECT_EQ(d.CustomerName(5), "Muster");
  EXPECT_EQ(d.CustomerName(0), "–");
  EXPECT_EQ(d.CustomerName(77), "Kunde 77 (fehlt)");
  ASSERT_NE(d.Customer(3), nullptr);
  EXPECT_EQ(d.Customer(3)->company, "Muster AG");
  EXPECT_EQ(d.Machine(3), nullptr);
}

TEST(Model, NewIdSkipsIdsInUse) {
  Data d;
  d.next_id = 5;
  Customer c;
  c.id = 9;
  d.customers.push_back(c);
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
  EXPECT_EQ(mixed.NewID(), 13);
}

}  // namespace
