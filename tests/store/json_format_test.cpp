// The data-file format: number text, string escapes, member order, unknown members, type errors.
#include <gtest/gtest.h>

#include "store/money.h"
#include "support/builders.h"

#include <cmath>
#include <limits>

#include "store/json_out.h"
#include "store/model.h"

namespace {

// The shortest digits that read back to the same double are written, which is why 0.1 + 0.2 shows
// all 17. Plain notation covers sizes from 1e-6 up to, but not including, 1e21; outside that an
// exponent follows, with its sign and no padding. Negative zero loses its sign.
TEST(JsonFormat, NumbersFollowTheEcmaScriptRule) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {30, "30"},         {8.1, "8.1"},           {1250.5, "1250.5"},       {1e21, "1e+21"},
      {1e-7, "1e-7"},     {0.000001, "0.000001"}, {1.5e-7, "1.5e-7"},       {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},         {123456789012345680000.0, "123456789012345680000"},
      {2.5e22, "2.5e+22"}, {5e-324, "5e-324"},   {0, "0"},                 {-0.0, "0"},
      {1.005, "1.005"},   {100, "100"},           {0.5, "0.5"},
  };
  for (auto& c : cases) EXPECT_EQ(jsonout::esNumber(c.v), c.want) << c.want;
}

// The exponent starts much earlier than in esNumber: 123456.5 stays plain, but 1234567.5 becomes
// 1.2345675e+06 with its digits kept. The exponent has at least two digits, so 0.00001 is "1e-05",
// not "1e-5".
TEST(JsonFormat, ShortNumbersUseExponentOutsideMinus4To6) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{8.1, "8.1"}, {30.5, "30.5"}, {1234567.5, "1.2345675e+06"}, {0.0001, "0.0001"},
               {0.00001, "1e-05"}, {123456.5, "123456.5"}, {-0.00002, "-2e-05"}, {1e100, "1e+100"}};
  for (auto& c : cases) EXPECT_EQ(jsonout::shortNumber(c.v), c.want) << c.want;
}

TEST(JsonFormat, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"Zeile\nTab\t\"q\" \\", R"("Zeile\nTab\t\"q\" \\")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"Grüezi – «ok»", "\"Grüezi – «ok»\""},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"", R"("")"},
  };
  for (auto& c : cases) {
    std::string out;
    // The function appends to its target, so each case starts with an empty string.
    jsonout::appendQuoted(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// A file as another writer could leave it: unknown members at every level, nulls, a member of
// tv3_meta we do not know, compact spacing.
const char* kForeign = R"({"tv3_meta":{"data_schema":1,"app_version":"3.8.1","zukunft":1},
"customers":[{"id":3,"first_name":"Hans","last_name":"Muster","company":"","street":"",
"zip":"","city":"","country":"CH","phone":"","email":"","notes":"A<B","created_at":"","kundennr":"K-17"}],
"machines":null,"rentals":[{"id":4,"customer_id":3,"description":"Pflügen","notes":"","positions":[
{"id":1,"kind":"machine","machine_id":2,"text":"Pflug","date":"2024-03-01","quantity":2.5,"unit":"h","rate":80,"note":"","foo":{"b":1.50,"a":[1, 2]}},
{"id":2,"kind":"labor","text":"Arbeit","date":"","quantity":1,"unit":"Std.","rate":65.5,"note":""}],
"billed":false,"created_at":"","updated_at":""}],
"invoices":[],"offers":null,"settings":{"vat_rate":8.1,"owner_name":"Hans","alt":[1,"x"]},
"reports":{},"employees":null,"rapports":null,"fat_catalog":[{"z":1,"a":"Pflug"}],"fat_source":"",
"imported":"","next_id":5,"zzz_extra":123456789012345678901234567890,"aaa":"\u00e9"})";

// A record with an unknown member is written sorted by name, as with the file itself, the customer
// and the first position. The rental and its second position have none and keep their fixed order.
// Unknown values keep their own text: 1.50 keeps its zero, "b" stays before "a", and the long
// number loses no digit. Null lists become [], and the unknown member of tv3_meta is dropped.
const char* kForeignWritten = R"({
 "aaa": "\u00e9",
 "customers": [
  {
   "city": "",
   "company": "",
   "country": "CH",
   "created_at": "",
   "email": "",
   "first_name": "Hans",
   "id": 3,
   "kundennr": "K-17",
   "last_name": "Muster",
   "notes": "A\u003cB",
   "phone": "",
   "street": "",
   "zip": ""
  }
 ],
 "employees": [],
 "fat_catalog": [
  {
   "a": "Pflug",
   "z": 1
  }
 ],
 "fat_source": "",
 "imported": "",
 "invoices": [],
 "machines": [],
 "next_id": 5,
 "offers": [],
 "rapports": [],
 "rentals": [
  {
   "id": 4,
   "customer_id": 3,
   "description": "Pflügen",
   "notes": "",
   "positions": [
    {
     "date": "2024-03-01",
     "foo": {
      "b": 1.50,
      "a": [
       1,
       2
      ]
     },
     "id": 1,
     "kind": "machine",
     "machine_id": 2,
     "note": "",
     "quantity": 2.5,
     "rate": 80,
     "text": "Pflug",
     "unit": "h"
    },
    {
     "id": 2,
     "kind": "labor",
     "text": "Arbeit",
     "date": "",
     "quantity": 1,
     "unit": "Std.",
     "rate": 65.5,
     "note": ""
    }
   ],
   "billed": false,
   "created_at": "",
   "updated_at": ""
  }
 ],
 "reports": {},
 "schema": 0,
 "settings": {
  "alt": [
   1,
   "x"
  ],
  "owner_name": "Hans",
  "vat_rate": 8.1
 },
 "tv3_meta": {
  "data_schema": 1,
  "app_version": "3.8.1"
 },
 "zzz_extra": 123456789012345678901234567890
})";

TEST(JsonFormat, ForeignFileSurvivesLoadAndSave) {
  auto d = decodeData(kForeign);
  ASSERT_TRUE(d) << d.error().msg;
  // X holds the raw JSON text of the value, so the quotes belong to it.
  EXPECT_EQ(d->customers.at(0).X.at("kundennr"), "\"K-17\"");
  // The two are "aaa" and "zzz_extra". The unknown member inside tv3_meta is not collected here.
  EXPECT_EQ(d->Extra.size(), 2u);
  auto out = encodeData(*d);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, kForeignWritten);
  // and the written file reads back to the same data
  auto again = decodeData(*out);
  ASSERT_TRUE(again);
  // Writing what was just read changes nothing more, so repeated saves do not alter the file.
  EXPECT_EQ(encodeData(*again).value(), *out);
}

// With no unknown members the order is a fixed one, from tv3_meta to next_id, not the alphabet.
// Leaving out empty values applies to certain members only: "title" is written even when empty,
// but "terms" and "cancelled" are not.
TEST(JsonFormat, RecordsWithoutUnknownMembersKeepTableOrderAndOmitEmpty) {
  Data d;
  d.tv3_meta = {1, "3.8.1", "", "", "2026-01-02T03:04:05+01:00", true, ""};
  d.next_id = 2;
  // The minimum rent is set so that min_rent appears, behind the members that are written even
  // when empty.
  d.machines.push_back(testing_support::machine(1, "Mähwerk & Co", 30).minRent(50).active());
  Invoice inv;
  inv.id = 7;
  // An empty item shows which members an item has at the least. "heading", "vat" and "vat_rate"
  // are absent.
  inv.items.push_back(InvoiceItem{});
  d.invoices.push_back(inv);
  // A setting's value is raw JSON, so this is written as the boolean true, without quotes.
  d.settings["round5"] = "true";
  auto out = encodeData(d);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, R"({
 "tv3_meta": {
  "data_schema": 1,
  "app_version": "3.8.1",
  "changed_at": "2026-01-02T03:04:05+01:00",
  "local_changes": true
 },
 "schema": 0,
 "customers": [],
 "machines": [
  {
   "id": 1,
   "name": "Mähwerk \u0026 Co",
   "category": "",
   "description": "",
   "tech_data": "",
   "unit": "",
   "rate": 30,
   "active": true,
   "notes": "",
   "qr_token": "",
   "min_rent": 50
  }
 ],
 "rentals": [],
 "invoices": [
  {
   "id": 7,
   "number": "",
   "customer_id": 0,
   "date": "",
   "due_date": "",
   "title": "",
   "intro": "",
   "items": [
    {
     "rental_id": 0,
     "position_id": 0,
     "date": "",
     "text": "",
     "quantity": 0,
     "unit": "",
     "rate": 0,
     "amount": 0,
     "machine_id": 0,
     "kind": ""
    }
   ],
   "sent": false,
   "paid": false,
   "notes": "",
   "created_at": ""
  }
 ],
 "offers": [],
 "settings": {
  "round5": true
 },
 "reports": {},
 "employees": [],
 "rapports": [],
 "fat_catalog": [],
 "fat_source": "",
 "imported": "",
 "next_id": 2
})");
}

TEST(JsonFormat, LanguagesAndTheLinkOfOfferAndRentalAreReadBack) {
  Data d;
  d.customers.push_back(testing_support::customer(1, "", "").language("fr"));
  Offer o;
  o.id = 2;
  o.language = "it";
  o.state = "angenommen";
  o.rental_id = 3;
  d.offers.push_back(o);
  Rental r;
  r.id = 3;
  r.offer_id = 2;
  d.rentals.push_back(r);
  auto out = encodeData(d);
  ASSERT_TRUE(out);
  // The searches include the space after the colon, so they depend on the layout as well as the
  // values. The "rental_id" comes from the offer and the "offer_id" from the rental.
  for (const char* member : {"\"language\": \"fr\"", "\"language\": \"it\"", "\"state\": \"angenommen\"",
                             "\"rental_id\": 3", "\"offer_id\": 2"})
    EXPECT_NE(out->find(member), std::string::npos) << member;
  auto back = decodeData(*out);
  ASSERT_TRUE(back);
  // Whole records are compared, so a member lost on the way fails here even if no search names it.
  EXPECT_EQ(back->customers[0], d.customers[0]);
  EXPECT_EQ(back->offers[0], d.offers[0]);
  EXPECT_EQ(back->rentals[0], d.rentals[0]);
  // records without them write none of them
  Data plain;
  plain.customers.push_back(Customer{});
  plain.offers.push_back(Offer{});
  plain.rentals.push_back(Rental{});
  auto none = encodeData(plain);
  // The search covers the whole text. It works for "rental_id" because this data has no invoices,
  // whose items write that member even when it is 0.
  for (const char* member : {"\"language\"", "\"state\"", "\"rental_id\"", "\"offer_id\""})
    EXPECT_EQ(none->find(member), std::string::npos) << member;
}

TEST(JsonFormat, AnInvoiceKeepsItsTermsCancellationAndHeadings) {
  // The text is both input and expected output, so its spacing and member order must match what
  // encodeRecord writes.
  const char* text = R"({
 "id": 7,
 "number": "2026-0001",
 "customer_id": 1,
 "date": "2026-01-05",
 "due_date": "",
 "title": "Rechnung",
 "intro": "",
 "items": [
  {
   "rental_id": 3,
   "position_id": 1,
   "date": "",
   "text": "Pflügen",
   "quantity": 1,
   "unit": "",
   "rate": 100,
   "amount": 100,
   "machine_id": 0,
   "kind": "service",
   "heading": "Herbst"
  }
 ],
 "sent": true,
 "paid": false,
 "notes": "",
 "created_at": "",
 "terms": {
  "vat_rate": 8.1,
  "vat_no": "CHE-123.456.788",
  "round5": false
 },
 "cancelled": "2026-02-01"
})";
  auto inv = decodeRecord<Invoice>(text);
  ASSERT_TRUE(inv) << inv.error().msg;
  // The terms are optional, so the test must stop here if they are missing, before they are read
  // below.
  ASSERT_TRUE(inv->terms);
  EXPECT_EQ(inv->terms->vat_rate, 8.1);
  EXPECT_EQ(inv->terms->vat_no, "CHE-123.456.788");
  EXPECT_EQ(inv->cancelled, "2026-02-01");
  EXPECT_EQ(inv->items[0].heading, "Herbst");
  // A byte-for-byte match also shows that the item gained no VAT class or rate by being read.
  EXPECT_EQ(*encodeRecord(*inv), text);
  // an invoice of an older version: its items have no VAT class and count at its kept rate,
  // whatever the settings say now
  Data d;
  d.settings["vat_rate"] = "2.6";
  d.settings["vat_rate_reduced"] = "1";
  // Totals are in cents: 8.1 percent of 100.00 is 8.10, so 810. The 2.6 percent from the settings
  // would give 260.
  EXPECT_EQ(money::invoiceTotals(d, *inv).vat, 810);
  // class and rate of an item are read back as written
  Invoice now = *inv;
  now.items[0].vat = "reduziert";
  now.items[0].vat_rate = 2.6;
  auto again = decodeRecord<Invoice>(*encodeRecord(now));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, now);
  // The line break and three spaces are part of the search, so the rate must stand directly below
  // the class, at the depth of an item.
  EXPECT_NE(encodeRecord(now)->find("\"vat\": \"reduziert\",\n   \"vat_rate\": 2.6"), std::string::npos);
  // null terms read as none, and none is not written
  auto none = decodeRecord<Invoice>(R"({"id": 8, "terms": null})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->terms);
  EXPECT_EQ(encodeRecord(*none)->find("terms"), std::string::npos);
  // Null means no terms, but a value of another type is an error and not read as none.
  EXPECT_FALSE(decodeRecord<Invoice>(R"({"id": 8, "terms": 5})"));
}

TEST(JsonFormat, KnownMemberWinsOverExtraOfTheSameName) {
  Customer c;
  c.id = 5;
  // Sets up a clash on purpose: the extra members now hold an "id" beside the real one. Writing
  // both would put the same name into one object twice.
  c.X["id"] = "99";
  c.X["zz"] = "true";
  auto out = encodeRecord(c);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("\"id\": 5"), std::string::npos);
  // No other value of this customer contains 99, so finding it would mean the extra id was
  // written.
  EXPECT_EQ(out->find("99"), std::string::npos);
  EXPECT_NE(out->find("\"zz\": true"), std::string::npos);
}

// The message names the path to the bad value, with list positions counted from 0, and "Datei" if
// the file as a whole is not an object. Values are not converted: "7" is no id, 1 is no boolean,
// and 1.5 is refused for next_id instead of being cut to 1.
TEST(JsonFormat, WrongTypesFailTheLoadWithThePlace) {
  struct Case {
    const char* json;
    const char* place;
  } cases[] = {
      {R"({"customers":[{"id":"7"}]})", "customers[0].id"},
      {R"({"next_id":1.5})", "next_id"},
      {R"({"settings":[]})", "settings"},
      {R"({"rentals":[{"positions":[{"quantity":"3"}]}]})", "rentals[0].positions[0].quantity"},
      {R"({"machines":[{"active":1}]})", "machines[0].active"},
      {R"({"customers":{}})", "customers"},
      {R"({"tv3_meta":{"data_schema":"1"}})", "tv3_meta.data_schema"},
      {R"({"rapports":[{"machines":[3]}]})", "rapports[0].machines[0]"},
      {R"([1,2])", "Datei"},
  };
  for (auto& c : cases) {
    auto d = decodeData(c.json);
    ASSERT_FALSE(d) << c.json;
    EXPECT_NE(d.error().msg.find(c.place), std::string::npos) << d.error().msg;
  }
  // 1e400 is valid JSON grammar but too large for a double, so the load fails instead of keeping
  // infinity as the rate.
  EXPECT_FALSE(decodeData(R"({"machines":[{"rate":1e400}]})"));
  // deep nesting (here in an unknown member) is refused before anything recurses into it
  std::string deep = R"({"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  // Here 200000 brackets are properly closed, so the refusal is about depth and not about broken
  // syntax.
  auto nested = decodeData(deep);
  ASSERT_FALSE(nested);
  EXPECT_NE(nested.error().msg.find("zu tief verschachtelt"), std::string::npos) << nested.error().msg;
  // With the outer object this is 61 levels, which must still load, so the limit may not be set
  // lower than that.
  EXPECT_TRUE(decodeData(R"({"x":)" + std::string(60, '[') + std::string(60, ']') + "}"));
  auto broken = decodeData(R"({"customers": [)");
  ASSERT_FALSE(broken);
  // Broken syntax is reported with the parser's own wording, as there is no member path to name.
  EXPECT_NE(broken.error().msg.find("parse error"), std::string::npos) << broken.error().msg;
}

// Null is accepted where another wrong type is refused: a list becomes empty, a text empty and a
// number 0. The load goes on, so the rental beside the nulls is still read.
TEST(JsonFormat, NullsReadAsEmpty) {
  auto d = decodeData(R"({"customers":null,"settings":null,"rentals":[{"id":1,"positions":null,"notes":null,"rapport_ids":null}],"next_id":null})");
  ASSERT_TRUE(d) << d.error().msg;
  EXPECT_TRUE(d->customers.empty());
  EXPECT_TRUE(d->rentals.at(0).positions.empty());
  EXPECT_EQ(d->next_id, 0);
}

TEST(JsonFormat, NonFiniteNumbersCannotBeSaved) {
  Data d;
  d.machines.push_back(Machine{});
  // JSON has no way to write NaN or infinity. Encoding must return an error, because a file with
  // such a value could not be read back.
  d.machines[0].rate = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(encodeData(d));
}

TEST(JsonFormat, UnknownMemberOfAPositionIsKeptSortedAndOthersInOrder) {
  // The order is chosen for each position separately, so an unknown member in one must not re-sort
  // its neighbour.
  auto r = decodeRecord<Rental>(R"({"id":1,"positions":[{"id":1,"foo":"bar"},{"id":2}]})");
  ASSERT_TRUE(r);
  auto out = encodeRecord(*r);
  ASSERT_TRUE(out);
  // Sorted by name, "foo" falls between "date" and "id".
  EXPECT_NE(out->find("\"date\": \"\",\n   \"foo\": \"bar\",\n   \"id\": 1"), std::string::npos) << *out;
  // In the fixed order "id" comes first and "date" follows later. A machine_id of 0 is left out
  // here, so "text" directly follows "kind".
  EXPECT_NE(out->find("\"id\": 2,\n   \"kind\": \"\",\n   \"text\""), std::string::npos) << *out;
}

}  // namespace
