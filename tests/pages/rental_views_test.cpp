// Rental list, overview and year view through their handlers.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "pages/web_support.h"
#include "support/vat_invoices.h"
#include "support/builders.h"

namespace {
using testing_support::position;
struct Views : ::testing::Test {
  WebFixture fx;
  testing_support::FixedClock clock{"2024-08-20 10:00:00"};
  void SetUp() override {
    fx.firstRun();
    ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
      for (auto [id, name] : {std::pair{7, "Anna Ried"}, {8, "Beat Zaugg"}}) {
        d.customers.push_back(testing_support::customer(id, "", name));
      }
      d.machines.push_back(testing_support::machine(20, "Mulcher").minRent(50).active());
      d.machines.push_back(testing_support::machine(21, "Traktor").active());

      Rental a;  // customer 7, unbilled, two machine rows without text and labour
      a.id = 100;
      a.customer_id = 7;
      a.description = "Heuet";
      a.positions = {position("machine", 20, 2, 20).on("2024-06-02").unit("h"),
                     position("machine", 20, 1, 60).on("2024-06-01").unit("h"),
                     position("labor", 0, 3, 50).on("2024-06-02").text("Mannstunden").unit("Std.")};
      Rental b;  // customer 7, billed, spans the turn of the year
      b.id = 101;
      b.customer_id = 7;
      b.billed = true;
      b.positions = {position("service", 0, 1, 100).on("2023-12-31").text("Transport"),
                     position("machine", 21, 2, 10).on("2024-01-05").text("Eigener Text")};
      Rental c;  // customer 8, unbilled, a "Std." machine row on a machine that is gone, a service by the hour
      c.id = 102;
      c.customer_id = 8;
      c.positions = {position("machine", 99, 4, 25).on("2024-03-01").text("Fremd").unit("Std."),
                     position("service", 0, 5, 0).on("2024-03-01").text("Zaun flicken").unit("Std.")};
      d.rentals = {a, b, c};

      Invoice i1;
      i1.id = 200;
      i1.number = "2024-001";
      i1.customer_id = 7;
      i1.date = "2024-02-01";
      i1.paid = true;  // paid but not sent
      InvoiceItem it;
      it.rental_id = 101;
      it.amount = 120;
      i1.items = {it, it};
      Invoice i2 = i1;
      i2.id = 201;
      i2.number = "2023-050";
      i2.date = "2023-11-30";
      i2.paid = false;
      i2.sent = true;
      i2.items = {it};
      d.invoices = {i1, i2};
      return {};
    }));
  }
};

TEST_F(Views, RentalListFiltersSumsAndLabels) {
  auto all = fx.get("/vermietungen");
  ASSERT_EQ(all.status, 200);
  // newest first: 100 (2024-06-01), 102 (2024-03-01), 101 (2023-12-31)
  auto p100 = all.body.find("Mulcher, Mulcher</a> + 3 Mannstd.");
  auto p102 = all.body.find(">Fremd, Zaun flicken</a>");
  auto p101 = all.body.find(">Transport, Eigener Text</a>");
  ASSERT_NE(p100, std::string::npos);
  ASSERT_NE(p102, std::string::npos);
  ASSERT_NE(p101, std::string::npos);
  EXPECT_LT(p100, p102);
  EXPECT_LT(p102, p101);
  EXPECT_NE(all.body.find("bis 02.06.2024"), std::string::npos);
  // 100: 50 (min) + 60 + 150 = 260; 101: 100 + 20; 102: 100
  EXPECT_NE(all.body.find("Summe netto: <b>480.00</b>"), std::string::npos);
  // the invoice appears once although it has two items of rental 101
  auto first = all.body.find(">2024-001</a>");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(all.body.find(">2024-001</a>", first + 1), std::string::npos);

  auto open7 = fx.get("/vermietungen?f=offen&kunde=7");
  EXPECT_NE(open7.body.find("Summe netto: <b>260.00</b>"), std::string::npos);
  EXPECT_EQ(open7.body.find(">Fremd</a>"), std::string::npos);
  EXPECT_NE(open7.body.find("name=\"back\" value=\"/vermietungen?f=offen&amp;kunde=7\""), std::string::npos);
  // a message the list was called with does not come back after the next switch
  for (const char* q : {"ok=Vermietung+gel%C3%B6scht.&f=offen&kunde=7", "f=offen&fehler=x&kunde=7&ok="}) {
    auto shown = fx.get(std::string("/vermietungen?") + q);
    EXPECT_NE(shown.body.find("name=\"back\" value=\"/vermietungen?f=offen&amp;kunde=7\""), std::string::npos) << q;
  }
  EXPECT_NE(fx.get("/rechnungen?ok=Rechnung+2024-001+gel%C3%B6scht.").body.find("name=\"back\" value=\"/rechnungen\""),
            std::string::npos);
  EXPECT_NE(open7.body.find("href=\"/vermietungen/bearbeiten?kunde=7\""), std::string::npos);

  auto none = fx.get("/vermietungen?kunde=55");
  EXPECT_NE(none.body.find("Keine Vermietungen für diese Auswahl."), std::string::npos);
}

TEST_F(Views, OverviewFigures) {
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    d.settings["owner_name"] = "\"Hans\"";
    return {};
  }));
  auto w = fx.get("/");
  ASSERT_EQ(w.status, 200);
  EXPECT_NE(w.body.find("Guten Tag, Hans – hier der aktuelle Stand."), std::string::npos);
  // two unbilled rentals: 260 + 100
  EXPECT_NE(w.body.find("<div class=\"value\">2</div><div class=\"muted\">CHF 360.00 netto</div>"), std::string::npos);
  // open: only 2023-050; billed this year: 2024-001 with 240
  EXPECT_NE(w.body.find("<div class=\"value\">1</div><div class=\"muted\">CHF 120.00</div>"), std::string::npos);
  EXPECT_NE(w.body.find("Verrechnet 2024</div><div class=\"value\">240.00</div><div class=\"muted\">CHF · 2 Kunden · 2 Maschinen"),
            std::string::npos);
  // paid but unsent is listed as not sent
  EXPECT_NE(w.body.find(">2024-001</a></td><td>Anna Ried</td>"), std::string::npos);
  // labels: machine name first, even over a text; more rows with quantity
  EXPECT_NE(w.body.find("<td>Mulcher<span class=\"muted\"> + 1 Mulcher + 3 Mannstunden</span>"), std::string::npos);
  EXPECT_NE(w.body.find("<td>Transport<span class=\"muted\"> + 2 Traktor</span>"), std::string::npos);
}

TEST_F(Views, YearViewRules) {
  auto y24 = fx.get("/jahr?year=2024");
  ASSERT_EQ(y24.status, 200);
  EXPECT_NE(y24.body.find("<title>Jahresübersicht 2024"), std::string::npos);
  // 2024 positions as the rentals count them, the minimum included: 50 + 60 + 150 + 20 + 100 = 380,
  // three rentals
  EXPECT_NE(y24.body.find("<div class=\"value\">380.00</div><div class=\"muted\">CHF netto · 3 Vermietungen"), std::string::npos);
  // unbilled: 260 + 100
  EXPECT_NE(y24.body.find("Davon nicht verrechnet</div><div class=\"value\">360.00"), std::string::npos);
  // labour: the 3 hours of the labour row; neither machine hours nor a service by the hour are people's hours
  EXPECT_NE(y24.body.find("Mannstunden</div><div class=\"value\">3</div>"), std::string::npos);
  EXPECT_NE(y24.body.find("<tr><td>Anna Ried</td><td class=\"num\">2</td><td class=\"num\">280.00</td><td class=\"num\">260.00</td></tr>"
                          "<tr><td>Beat Zaugg</td>"),
            std::string::npos);

  auto y23 = fx.get("/jahr?year=2023");
  EXPECT_NE(y23.body.find("<div class=\"value\">100.00</div><div class=\"muted\">CHF netto · 1 Vermietungen"), std::string::npos);
  EXPECT_NE(y23.body.find("<td class=\"num\">100.00</td><td class=\"num\">–</td>"), std::string::npos);
  EXPECT_NE(y23.body.find("Offene Rechnungen 2023"), std::string::npos);
  EXPECT_NE(y23.body.find("CHF · 1 Stück"), std::string::npos);

  auto fallback = fx.get("/jahr?year=1999");
  EXPECT_NE(fallback.body.find("<title>Jahresübersicht 2024"), std::string::npos);
  EXPECT_NE(fallback.body.find("<option value=\"2024\" selected>2024</option><option value=\"2023\""), std::string::npos);
}
}  // namespace

namespace {
// The year's bars and the table under them tell the same figures; the overview draws the open
// amounts of all invoices.
TEST_F(Views, YearChartsAndTheirTables) {
  auto y24 = fx.get("/jahr?year=2024");
  auto months = y24.body.substr(y24.body.find("<figure class=\"chart\" id=\"umsatz-monate\">"));
  months = months.substr(0, months.find("</figure>"));
  for (const char* s : {"<title>Feb 2024: CHF 240.00</title>", "<title>Nov 2023: CHF 120.00</title>",
                        "<th scope=\"row\">Feb</th><td class=\"num\">240.00</td><td class=\"num\">0.00</td>",
                        "<th scope=\"row\">Nov</th><td class=\"num\">0.00</td><td class=\"num\">120.00</td>",
                        "<th scope=\"row\">Total</th><td class=\"num\">240.00</td><td class=\"num\">120.00</td>",
                        "fill=\"url(#umsatz-monate-hatch)\""})
    EXPECT_NE(months.find(s), std::string::npos) << s;
  // twelve months of two years: 24 bars and the two of the legend
  size_t bars = 0;
  for (size_t at = months.find("<rect class=\"bar"); at != std::string::npos; at = months.find("<rect class=\"bar", at + 1)) ++bars;
  EXPECT_EQ(bars, 26u);
  EXPECT_NE(y24.body.find("<title>ohne Maschine (Arbeit, Weiteres): CHF 240.00</title>"), std::string::npos);
  // the year's own invoices are paid: nothing open in its chart; the overview has 2023-050
  EXPECT_NE(y24.body.find("noch nicht fällig</th><td class=\"num\">0.00</td>"), std::string::npos);
  auto overview = fx.get("/");
  EXPECT_NE(overview.body.find("noch nicht fällig</th><td class=\"num\">120.00</td>"), std::string::npos);
}
}  // namespace

namespace {
// The overview shows the ten newest rentals by first date; equal dates keep the data order.
TEST_F(Views, OverviewShowsTheTenNewestInOrder) {
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    d.rentals.clear();
    const char* dates[] = {"2024-01-01", "2024-05-05", "2024-05-05", "2023-01-01", "2024-07-01", "2024-05-05",
                           "2024-02-02", "2024-06-06", "2022-01-01", "2024-03-03", "2024-04-04", "2024-05-05"};
    int64_t id = 500;
    for (const char* date : dates) {
      Rental r;
      r.id = id++;
      r.customer_id = 7;
      r.positions = {position("service", 0, 1, 10).on(date).text("Fahrt")};
      d.rentals.push_back(r);
    }
    return {};
  }));
  auto w = fx.get("/");
  ASSERT_EQ(w.status, 200);
  std::vector<int64_t> shown;
  for (size_t at = 0; (at = w.body.find("/vermietungen/bearbeiten?id=", at)) != std::string::npos;) {
    at += 28;
    shown.push_back(std::stoll(w.body.substr(at, 3)));
  }
  EXPECT_EQ(shown, (std::vector<int64_t>{504, 507, 501, 502, 505, 511, 510, 509, 506, 500}));
}
}  // namespace

namespace {
TEST(OverviewLists, TheMostUrgentFewAndTheWayToAllOfThem) {
  testing_support::FixedClock clock("2026-12-10 09:00:00");
  WebFixture fx;
  fx.firstRun();
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    d.customers.push_back(testing_support::customer(1, "", "Kühn"));
    // 25 invoices, none sent or paid; due one day apart, the last ones not yet
    for (int i = 0; i < 25; ++i) {
      Invoice inv;
      inv.id = 100 + i;
      inv.number = "2026-" + std::to_string(1000 + i);
      inv.customer_id = 1;
      inv.date = "2026-10-" + std::string(i < 9 ? "0" : "") + std::to_string(1 + i % 28);
      inv.due_date = "2026-11-" + std::string(i < 9 ? "0" : "") + std::to_string(1 + i);
      InvoiceItem it;
      it.amount = 10;
      inv.items.push_back(it);
      d.invoices.push_back(inv);
    }
    return {};
  }));
  auto page = fx.get("/");
  ASSERT_EQ(page.status, 200);
  auto late = page.body.substr(page.body.find("id=\"ueberfaellig\""));
  late = late.substr(0, late.find("</div>"));
  EXPECT_NE(late.find("Überfällige Rechnungen (25)"), std::string::npos) << late;
  size_t rows = 0;
  for (size_t at = late.find("<tr><td>"); at != std::string::npos; at = late.find("<tr><td>", at + 1)) ++rows;
  EXPECT_EQ(rows, 10u);
  EXPECT_LT(late.find("2026-1000"), late.find("2026-1009")) << "the longest overdue first";
  EXPECT_EQ(late.find("2026-1010"), std::string::npos);
  EXPECT_NE(late.find("<a href=\"/rechnungen?f=ueberfaellig\">alle 25 anzeigen</a>"), std::string::npos);
  auto unsent = page.body.substr(page.body.find("id=\"unsent\""));
  unsent = unsent.substr(0, unsent.find("</div>"));
  EXPECT_NE(unsent.find("<a href=\"/rechnungen?f=unversandt\">alle 25 anzeigen</a>"), std::string::npos);
  EXPECT_NE(unsent.find("2026-1000"), std::string::npos) << "the oldest unsent first";
  // the filtered list has all of them
  auto list = fx.get("/rechnungen?f=ueberfaellig").body;
  for (int i = 0; i < 25; ++i) EXPECT_NE(list.find("2026-" + std::to_string(1000 + i)), std::string::npos) << i;
}
}  // namespace

namespace {
TEST(VatReturnPage, TheQuartersFiguresWithTheirInvoices) {
  testing_support::FixedClock clock("2026-05-10 09:00:00");
  WebFixture fx;
  fx.firstRun();
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    for (auto& inv : testing_support::vatQuarter(101)) d.invoices.push_back(inv);
    return {};
  }));
  EXPECT_NE(fx.get("/").body.find("href=\"/mwst\""), std::string::npos) << "in the menu";
  auto agreed = fx.get("/mwst?jahr=2026&periode=Q1&basis=vereinbart");
  ASSERT_EQ(agreed.status, 200);
  for (const char* s : {"Total der Entgelte (ohne MWST)</a></td><td class=\"num\">2&apos;000.00",
                        "zu 2.6 % (reduzierter Satz)</a></td><td class=\"num\">1&apos;300.00</td><td class=\"num\">33.80",
                        "zu 8.1 %</a></td><td class=\"num\">700.00</td><td class=\"num\">56.70", "<b>90.50</b>",
                        "href=\"/rechnungen/ansehen?id=103\"", "name=\"ziffer_400\"",
                        "href=\"/mwst?jahr=2026&amp;periode=Q1&amp;zeige=satz-2.6#rechnungen\""})
    EXPECT_NE(agreed.body.find(s), std::string::npos) << s;
  // a figure's invoices: what each adds to it, summing to the figure
  auto reduced = fx.get("/mwst?jahr=2026&periode=Q1&zeige=satz-2.6");
  EXPECT_NE(reduced.body.find("id=101\""), std::string::npos);
  EXPECT_NE(reduced.body.find("id=103\""), std::string::npos);
  EXPECT_EQ(reduced.body.find("id=102\""), std::string::npos) << "B has nothing at 2.6 %";
  EXPECT_NE(reduced.body.find("Summe</td><td class=\"num\">1&apos;300.00</td><td class=\"num\">33.80"), std::string::npos);
  auto received = fx.get("/mwst?jahr=2026&periode=Q1&basis=vereinnahmt");
  for (const char* s : {"Total der Entgelte (ohne MWST)</a></td><td class=\"num\">1&apos;592.51", "<b>73.99</b>"})
    EXPECT_NE(received.body.find(s), std::string::npos) << s;
  EXPECT_EQ(received.body.find("id=103\""), std::string::npos) << "nothing came in for the cancelled one";
  // the cancellation of a Q1 invoice is a reduction of consideration in Q2; an empty period gives zeros
  auto q2 = fx.get("/mwst?jahr=2026&periode=Q2").body;
  EXPECT_NE(q2.find("<b>–7.80</b>"), std::string::npos);
  EXPECT_NE(q2.find("<td>235</td><td><a href=\"/mwst?jahr=2026&amp;periode=Q2&amp;zeige=minderung#rechnungen\">Entgeltsminderungen"),
            std::string::npos);
  EXPECT_NE(fx.get("/mwst?jahr=2026&periode=Q2&zeige=minderung").body.find("Summe</td><td class=\"num\">300.00"),
            std::string::npos);
  // the input tax the user takes from the books reduces what is to be paid
  auto saved = fx.post("/mwst/vorsteuer", "jahr=2026&periode=Q1&basis=vereinbart&ziffer_400=20.50&ziffer_405=&ziffer_410=&ziffer_415=&ziffer_420=");
  EXPECT_EQ(flashOf(saved), "Vorsteuer gespeichert.");
  auto q1 = fx.get("/mwst?jahr=2026&periode=Q1").body;
  EXPECT_NE(q1.find("<td>479</td><td>Total Vorsteuer</td><td></td><td class=\"num\">20.50"), std::string::npos);
  EXPECT_NE(q1.find("id=\"mwst-zahlbar\"><b>70.00</b>"), std::string::npos);
  EXPECT_NE(q1.find("name=\"ziffer_400\" value=\"20.5\""), std::string::npos);
  auto refused = fx.post("/mwst/vorsteuer", "jahr=2026&periode=Q1&ziffer_405=zwanzig");
  EXPECT_EQ(refused.status, 422);
  EXPECT_NE(refused.body.find("Ziffer 405"), std::string::npos);
  auto empty = fx.get("/mwst?jahr=2026&periode=Q3");
  EXPECT_NE(empty.body.find("<b>0.00</b>"), std::string::npos);
  EXPECT_NE(empty.body.find("Keine Rechnungen in dieser Periode."), std::string::npos);
  // the present quarter when none is chosen
  EXPECT_NE(fx.get("/mwst").body.find("<option value=\"Q2\" selected>"), std::string::npos);
  // the period's files for the accountant
  EXPECT_NE(agreed.body.find("href=\"/export/rechnungen.csv?jahr=2026&amp;periode=Q1\""), std::string::npos);
  auto csv = fx.get("/export/rechnungen.csv?jahr=2026&periode=Q1");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.header("Content-Disposition"), "attachment; filename=\"Rechnungen_2026-Q1.csv\"");
  EXPECT_TRUE(csv.body.starts_with("\xEF\xBB\xBFNummer;Datum;Kunde;Netto 2.6 %")) << csv.body;
  EXPECT_NE(csv.body.find("2026-0003;01.03.2026;"), std::string::npos);
  auto pays = fx.get("/export/zahlungen.csv?jahr=2026&periode=Q1");
  EXPECT_NE(pays.body.find("05.03.2026;2026-0002;"), std::string::npos);
}

TEST(VatReturnPage, MethodEstvFileAndBookingsFromThePage) {
  testing_support::FixedClock clock("2026-05-10 09:00:00");
  WebFixture fx;
  fx.firstRun();
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    Invoice a = testing_support::vatInvoice(101, "2026-0001", "2026-01-15",
                                            {testing_support::vatItem(1000, "reduziert", 2.6), testing_support::vatItem(500, "normal", 8.1)});
    d.invoices = {a};
    return {};
  }));
  // the file needs the VAT number: without it the page says so and nothing is downloaded
  auto refused = fx.get("/mwst/estv.xml?jahr=2026&periode=Q1");
  EXPECT_EQ(refused.status, 303);
  EXPECT_NE(flashOf(refused).find("MWST-Nummer"), std::string::npos) << flashOf(refused);
  ASSERT_EQ(fx.post("/einstellungen", "vat_no=CHE-123.456.788&vat_rate=8.1").status, 303);
  auto file = fx.get("/mwst/estv.xml?jahr=2026&periode=Q1");
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(file.header("Content-Disposition"), "attachment; filename=\"MWST-Abrechnung_2026-Q1.xml\"");
  EXPECT_NE(file.body.find("<eCH-0217:payableTax>66.50</eCH-0217:payableTax>"), std::string::npos) << file.body;

  // the net tax rate method: a typed rate that is no number shows the form again with it
  auto bad = fx.post("/mwst/methode", "jahr=2026&periode=Q1&methode=saldo&satz1=vier&satz2=&normal=1&reduziert=1");
  EXPECT_EQ(bad.status, 422);
  EXPECT_NE(bad.body.find("«vier» ist keine gültige Zahl"), std::string::npos);
  EXPECT_NE(bad.body.find("value=\"vier\""), std::string::npos);
  auto saved = fx.post("/mwst/methode", "jahr=2026&periode=Q1&methode=saldo&satz1=4.3&satz2=0.6&normal=1&reduziert=2");
  EXPECT_EQ(saved.status, 303);
  auto page = fx.get("/mwst?jahr=2026&periode=Q1");
  // 540.50 at 4.3 % = 23.24; 1026.00 at 0.6 % = 6.16
  for (const char* s : {"Leistungen zum 1. Saldosteuersatz 4.3 %</a></td><td class=\"num\">540.50</td><td class=\"num\">23.24",
                        "Leistungen zum 2. Saldosteuersatz 0.6 %</a></td><td class=\"num\">1&apos;026.00</td><td class=\"num\">6.16",
                        "<b>29.40</b>", "Total der Entgelte (inkl. MWST)</a></td><td class=\"num\">1&apos;566.50"})
    EXPECT_NE(page.body.find(s), std::string::npos) << s;

  // bookings for Banana with the accounts typed, which the page then remembers
  auto badAccount = fx.post("/export/banana.txt", "jahr=2026&periode=Q1&debitoren=&bank=1020&ertrag=3400&mwst=2200");
  EXPECT_EQ(badAccount.status, 422);
  EXPECT_NE(badAccount.body.find("keine Kontonummer"), std::string::npos);
  auto bookings = fx.post("/export/banana.txt", "jahr=2026&periode=Q1&debitoren=1105&bank=1020&ertrag=3400&mwst=2200");
  ASSERT_EQ(bookings.status, 200);
  EXPECT_EQ(bookings.header("Content-Disposition"), "attachment; filename=\"Buchungen_2026-Q1.txt\"");
  EXPECT_NE(bookings.body.find("\t1105\t3400\t540.50\tF1\t2200\n"), std::string::npos) << bookings.body;
  EXPECT_NE(fx.get("/mwst").body.find("name=\"debitoren\" value=\"1105\""), std::string::npos);
}
}  // namespace
