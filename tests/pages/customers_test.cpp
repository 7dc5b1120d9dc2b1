// Customers through their handlers: save, delete, list, page and escaping.
#include <gtest/gtest.h>

#include "store/format.h"
#include "pages/form_fill.h"
#include "pages/web_support.h"

namespace {
struct Customers : ::testing::Test {
  WebFixture fx;
  void SetUp() override { fx.firstRun(); }
  std::shared_ptr<const Data> data() { return fx.app->store->Get(); }
};

TEST_F(Customers, SaveValidatesAndNormalises) {
  auto blank = fx.post("/kunden/bearbeiten", "id=0&first_name=+&last_name=%09&company=+&street=Dorfstrasse+5&city=Bern");
  EXPECT_EQ(blank.status, 422);
  EXPECT_EQ(form_fill::errorShown(blank.body), "Bitte Name oder Betrieb eintragen.");
  std::string again = form_fill::body(blank.body, "/kunden/bearbeiten");
  EXPECT_NE(again.find("street=Dorfstrasse+5"), std::string::npos) << "the form keeps what was typed: " << again;
  EXPECT_NE(again.find("city=Bern"), std::string::npos);
  EXPECT_TRUE(data()->customers.empty());

  auto ok = fx.post("/kunden/bearbeiten", "id=0&company=+Hof+Ried+&country=+de+&zip=3454");
  EXPECT_EQ(ok.header("Location"), "/kunden/ansehen?id=1&ok=Kunde+gespeichert.");
  ASSERT_EQ(data()->customers.size(), 1u);
  auto& c = data()->customers[0];
  EXPECT_EQ(c.company, "Hof Ried");
  EXPECT_EQ(c.country, "DE");
  EXPECT_FALSE(c.created_at.empty());

  auto edit = fx.post("/kunden/bearbeiten", "id=1&first_name=Anna&company=Hof+Ried&country=");
  EXPECT_EQ(edit.header("Location"), "/kunden/ansehen?id=1&ok=Kunde+gespeichert.");
  EXPECT_EQ(data()->customers[0].country, "CH");
  EXPECT_EQ(data()->customers[0].zip, "");
  EXPECT_EQ(data()->CustomerName(1), "Anna – Hof Ried");

  auto gone = fx.post("/kunden/bearbeiten", "id=77&last_name=X");
  EXPECT_EQ(form_fill::errorShown(gone.body), "Kunde nicht gefunden.");
}

TEST_F(Customers, CountryIsATwoLetterCode) {
  auto before = *data();
  for (const char* bad : {"Deutschland", "D", "DEU", "XY", "C+H", "%C3%96"}) {
    auto w = fx.post("/kunden/bearbeiten", std::string("id=0&last_name=Muster&country=") + bad);
    EXPECT_EQ(form_fill::errorShown(w.body),
              "Das Land bitte als Ländercode mit zwei Buchstaben eintragen (z.B. CH, DE, AT, FR, IT, LI).")
        << bad;
  }
  EXPECT_TRUE(data()->customers.empty());
  // with no name as well: both at once, both fields marked
  auto both = fx.post("/kunden/bearbeiten", "id=0&country=Deutschland");
  EXPECT_EQ(form_fill::errorShown(both.body),
            "Bitte Name oder Betrieb eintragen.\n"
            "Das Land bitte als Ländercode mit zwei Buchstaben eintragen (z.B. CH, DE, AT, FR, IT, LI).");
  EXPECT_EQ(form_fill::fieldsMarked(both.body), "last_name country");
  for (auto [posted, stored] : {std::pair{"li", "LI"}, {"+at+", "AT"}, {"", "CH"}}) {
    fx.post("/kunden/bearbeiten", std::string("id=0&last_name=Muster&country=") + posted);
    EXPECT_EQ(data()->customers.back().country, stored) << posted;
  }
}

TEST_F(Customers, SaveReturnsToALocalBackAddress) {
  auto w = fx.post("/kunden/bearbeiten", "id=0&last_name=Muster&back=%2Fvermietungen%2Fbearbeiten%3Fmeldung%3Dabc");
  EXPECT_EQ(w.header("Location"), "/vermietungen/bearbeiten?meldung=abc&kunde=1&ok=Kunde+gespeichert.");
  auto plain = fx.post("/kunden/bearbeiten", "id=0&last_name=Muster&back=%2Fvermietungen%2Fbearbeiten");
  EXPECT_EQ(plain.header("Location"), "/vermietungen/bearbeiten?kunde=2&ok=Kunde+gespeichert.");
  for (auto bad : {"%2F%2Fevil.example%2Fx", "https%3A%2F%2Fevil.example%2F"}) {
    auto w2 = fx.post("/kunden/bearbeiten", std::string("id=1&last_name=Muster&back=") + bad);
    EXPECT_EQ(w2.header("Location"), "/kunden/ansehen?id=1&ok=Kunde+gespeichert.");
  }
  auto form = fx.get("/kunden/bearbeiten?back=%2F%2Fevil.example");
  EXPECT_EQ(form.body.find("name=\"back\""), std::string::npos);
  auto local = fx.get("/kunden/bearbeiten?back=%2Fvermietungen%2Fbearbeiten");
  EXPECT_NE(local.body.find("name=\"back\" value=\"/vermietungen/bearbeiten\""), std::string::npos);
}

TEST_F(Customers, DeleteIsBlockedByRentalsThenInvoices) {
  fx.post("/kunden/bearbeiten", "id=0&last_name=A");
  fx.post("/kunden/bearbeiten", "id=0&last_name=B");
  fx.post("/kunden/bearbeiten", "id=0&last_name=C");
  ASSERT_TRUE(fx.app->store->Update([](Data& d) {
    Rental r;
    r.id = d.NewID();
    r.customer_id = 1;
    d.rentals.push_back(r);
    Invoice i;
    i.id = d.NewID();
    i.customer_id = 1;
    d.invoices.push_back(i);
    Invoice j;
    j.id = d.NewID();
    j.customer_id = 2;
    d.invoices.push_back(j);
    Offer o;
    o.id = d.NewID();
    o.customer_id = 3;
    d.offers.push_back(o);
    return Status{};
  }));
  EXPECT_EQ(fx.post("/kunden/loeschen", "id=1").header("Location"),
            "/kunden/ansehen?id=1&fehler=Dieser+Kunde+hat+Vermietungen+und+kann+nicht+gel%C3%B6scht+werden.");
  EXPECT_EQ(fx.post("/kunden/loeschen", "id=2").header("Location"),
            "/kunden/ansehen?id=2&fehler=Dieser+Kunde+hat+Rechnungen+und+kann+nicht+gel%C3%B6scht+werden.");
  EXPECT_EQ(fx.post("/kunden/loeschen", "id=99").header("Location"),
            "/kunden/ansehen?id=99&fehler=Kunde+nicht+gefunden.");
  EXPECT_EQ(fx.post("/kunden/loeschen", "id=3").header("Location"), "/kunden?ok=Kunde+gel%C3%B6scht.");
  EXPECT_EQ(data()->customers.size(), 2u);
  EXPECT_EQ(data()->CustomerName(3), "Kunde 3 (fehlt)");
}

TEST_F(Customers, ListSortsByNameAndCounts) {
  fx.post("/kunden/bearbeiten", "id=0&last_name=zeller");
  fx.post("/kunden/bearbeiten", "id=0&last_name=%C3%84bi");
  fx.post("/kunden/bearbeiten", "id=0&last_name=Bauer");
  fx.post("/kunden/bearbeiten", "id=0&last_name=Bauer");
  ASSERT_TRUE(fx.app->store->Update([](Data& d) {
    Invoice paid, open1, open2;
    paid.id = d.NewID(), paid.customer_id = 3, paid.paid = true;
    open1.id = d.NewID(), open1.customer_id = 3;
    open1.items.resize(1);
    open1.items[0].amount = 1200.5;
    open2.id = d.NewID(), open2.customer_id = 3;
    open2.items.resize(1);
    open2.items[0].amount = 0.25;
    d.invoices = {paid, open1, open2};
    Rental r1, r2;
    r1.id = d.NewID(), r1.customer_id = 3;
    r2.id = d.NewID(), r2.customer_id = 3, r2.billed = true;
    d.rentals = {r1, r2};
    return Status{};
  }));
  auto w = fx.get("/kunden");
  ASSERT_EQ(w.status, 200);
  auto at = [&](const char* s) { return w.body.find(s); };
  EXPECT_LT(at(">Bauer<"), at(">zeller<"));
  EXPECT_LT(at(">zeller<"), at(">Äbi<"));  // byte order of the lower-cased names: "ä" after "z"
  EXPECT_NE(w.body.find("<td class=\"num\">3</td>\n    <td class=\"num\">1&apos;200.75</td>\n    <td class=\"num\">1</td>"),
            std::string::npos);
  EXPECT_NE(at("+ Neuer Kunde"), std::string::npos);
}

TEST_F(Customers, ScriptInANameIsShownAsText) {
  fx.post("/kunden/bearbeiten", "id=0&last_name=%3Cscript%3Ealert(1)%3C%2Fscript%3E&company=A%26B");
  for (auto path : {"/kunden", "/kunden/ansehen?id=1", "/kunden/bearbeiten?id=1"}) {
    auto w = fx.get(path);
    EXPECT_EQ(w.status, 200) << path;
    EXPECT_EQ(w.body.find("<script>alert(1)"), std::string::npos) << path;
    EXPECT_NE(w.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << path;
  }
}

TEST_F(Customers, MissingCustomerPagesAre404) {
  EXPECT_EQ(fx.get("/kunden/ansehen?id=5").status, 404);
  EXPECT_EQ(fx.get("/kunden/ansehen?id=x").status, 404);
  EXPECT_EQ(fx.get("/kunden/bearbeiten?id=5").body, "404 page not found");
  auto fresh = fx.get("/kunden/bearbeiten");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_NE(fresh.body.find("<h1>Neuer Kunde</h1>"), std::string::npos);
  EXPECT_NE(fresh.body.find("name=\"country\" value=\"CH\""), std::string::npos);
}

TEST_F(Customers, PageShowsInvoicesNewestFirstAndRentals) {
  fx.post("/kunden/bearbeiten", "id=0&last_name=Muster&country=AT&notes=Hund+beim+Hof");
  ASSERT_TRUE(fx.app->store->Update([](Data& d) {
    Invoice a, b;
    a.id = d.NewID(), a.customer_id = 1, a.number = "2025-001", a.date = "2025-01-05", a.sent = true;
    b.id = d.NewID(), b.customer_id = 1, b.number = "2026-004", b.date = "2026-02-01", b.paid = true;
    d.invoices = {a, b};
    Rental r;
    r.id = d.NewID(), r.customer_id = 1;
    Position p;
    p.id = 1, p.kind = "service", p.quantity = 2, p.rate = 10, p.date = "2026-03-01";
    r.positions = {p};
    d.rentals = {r};
    return Status{};
  }));
  auto w = fx.get("/kunden/ansehen?id=1");
  EXPECT_LT(w.body.find("2026-004"), w.body.find("2025-001"));
  EXPECT_NE(w.body.find("bezahlt"), std::string::npos);
  EXPECT_NE(w.body.find("versendet"), std::string::npos);
  EXPECT_NE(w.body.find("01.03.2026"), std::string::npos);
  EXPECT_NE(w.body.find("nicht verrechnet"), std::string::npos);
  EXPECT_NE(w.body.find("<br>AT"), std::string::npos);
  EXPECT_NE(w.body.find("Hund beim Hof"), std::string::npos);
  EXPECT_NE(w.body.find("confirm('Kunde löschen?')"), std::string::npos);
}
}  // namespace

namespace {
TEST_F(Customers, LanguageIsChosenShownAndKept) {
  auto form = fx.get("/kunden/bearbeiten");
  EXPECT_NE(form.body.find("<option value=\"de\" selected>Deutsch</option>"), std::string::npos);
  ASSERT_EQ(fx.post("/kunden/bearbeiten", "id=0&company=Domaine+Rochat&zip=1003&city=Lausanne&language=fr").status, 303);
  EXPECT_EQ(data()->customers[0].language, "fr");
  EXPECT_NE(fx.get("/kunden").body.find("title=\"Sprache der Dokumente\">Français<"), std::string::npos);
  EXPECT_NE(fx.get("/kunden/ansehen?id=1").body.find("Sprache der Dokumente: Français"), std::string::npos);
  EXPECT_NE(fx.get("/kunden/bearbeiten?id=1").body.find("<option value=\"fr\" selected>Français</option>"), std::string::npos);
  auto refused = fx.post("/kunden/bearbeiten", "id=1&company=Domaine+Rochat&language=rm");
  EXPECT_EQ(form_fill::errorShown(refused.body), "Die Sprache «rm» gibt es für Dokumente nicht (de, fr, it oder en).");
  EXPECT_EQ(data()->customers[0].language, "fr");
}

TEST_F(Customers, AnInactiveCustomerLeavesTheChoicesButKeepsTheHistory) {
  ASSERT_EQ(fx.post("/kunden/bearbeiten", "id=0&last_name=Gone&zip=3000&city=Bern").status, 303);
  ASSERT_EQ(fx.post("/kunden/bearbeiten", "id=0&last_name=Stays&zip=3000&city=Bern").status, 303);
  auto off = fx.post("/kunden/aktiv", "id=1&v=0");
  ASSERT_EQ(off.status, 303);
  EXPECT_TRUE(data()->customers[0].inactive);
  const char* option = "<option value=\"1\"";
  for (const char* page : {"/vermietungen/bearbeiten", "/offerten/bearbeiten", "/rechnungen", "/rechnungen/neu"}) {
    auto body = fx.get(page).body;
    EXPECT_EQ(body.find(option), std::string::npos) << page << " still offers the inactive customer";
    EXPECT_NE(body.find("<option value=\"2\""), std::string::npos) << page;
  }
  // still listed, marked, with a page; a rental already made for them keeps them chosen
  EXPECT_NE(fx.get("/kunden").body.find("<span class=\"badge\">inaktiv</span>"), std::string::npos);
  EXPECT_NE(fx.get("/kunden/ansehen?id=1").body.find("Kunde wieder aktivieren"), std::string::npos);
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    Rental r;
    r.id = 50;
    r.customer_id = 1;
    d.rentals.push_back(r);
    return {};
  }));
  EXPECT_NE(fx.get("/vermietungen/bearbeiten?id=50").body.find("<option value=\"1\" selected"), std::string::npos);
  ASSERT_EQ(fx.post("/kunden/aktiv", "id=1&v=1").status, 303);
  EXPECT_FALSE(data()->customers[0].inactive);
  EXPECT_NE(fx.get("/offerten/bearbeiten").body.find(option), std::string::npos);
  EXPECT_NE(fx.post("/kunden/aktiv", "id=9&v=0").header("Location").find("fehler=Kunde+nicht+gefunden."), std::string::npos);
}

TEST_F(Customers, AnAddressWithoutPostalCodeOrTownIsNamedBeforeADocument) {
  ASSERT_EQ(fx.post("/kunden/bearbeiten", "id=0&last_name=Nur+Name").status, 303);
  std::string warning = "Die Adresse von «Nur Name» ist unvollständig";
  EXPECT_NE(fx.get("/kunden/ansehen?id=1").body.find(warning), std::string::npos);
  EXPECT_NE(fx.get("/rechnungen/neu?kunde=1").body.find(warning), std::string::npos);
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    Invoice inv;
    inv.id = 60;
    inv.number = "2026-0001";
    inv.customer_id = 1;
    d.invoices.push_back(inv);
    return {};
  }));
  EXPECT_NE(fx.get("/rechnungen/ansehen?id=60").body.find(warning), std::string::npos);
  ASSERT_EQ(fx.post("/kunden/bearbeiten", "id=1&last_name=Nur+Name&zip=3000&city=Bern").status, 303);
  EXPECT_EQ(fx.get("/rechnungen/ansehen?id=60").body.find(warning), std::string::npos);
}
}  // namespace
