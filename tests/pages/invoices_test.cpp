// Invoices through their handlers: the selection page, creation, list, page, editing, switches
// and deletion.
#include <gtest/gtest.h>

#include "store/money.h"
#include "pages/form_fill.h"
#include "pages/web_support.h"
#include "support/builders.h"

namespace {
using testing_support::position;
struct Invoices : ::testing::Test {
  WebFixture fx;
  testing_support::FixedClock clock{"2025-02-01 09:00:00"};
  void SetUp() override {
    fx.firstRun();
    edit([](Data& d) {
      d.next_id = 100;
      for (auto [id, name] : {std::pair{1, "Anna"}, {2, "Beat"}}) {
        d.customers.push_back(testing_support::customer(id, "", name));
      }
      d.machines.push_back(testing_support::machine(5, "Mulcher").minRent(50).active());
      Rental a;  // three positions of customer 1
      a.id = 10;
      a.customer_id = 1;
      a.positions = {position("machine", 5, 2, 20).id(1).on("2025-05-10"), position("labor", 0, 3, 60).id(2),
                     position("service", 0, 1, 100).id(3).on("2024-11-02").text("Transport").note("Feld 3")};
      Rental b;  // customer 1, one position
      b.id = 11;
      b.customer_id = 1;
      b.positions = {position("service", 0, 10, 8).id(1).on("2025-04-01").text("Pressen")};
      Rental other;  // customer 2
      other.id = 12;
      other.customer_id = 2;
      other.positions = {position("service", 0, 1, 1).id(1).on("2025-01-01").text("Fremd")};
      d.rentals = {a, b, other};
    });
  }
  void edit(const std::function<void(Data&)>& f) {
    ASSERT_TRUE(fx.app->store->Update([&](Data& d) -> Status {
      f(d);
      return {};
    }));
  }
  std::shared_ptr<const Data> data() { return fx.app->store->Get(); }
  Response create(const std::string& body) { return fx.post("/rechnungen/erstellen", body); }
};

TEST_F(Invoices, CreateCopiesPositionsInDateOrderAndFreezesAmounts) {
  edit([](Data& d) { d.settings["auto_bill_on_invoice"] = "true"; });
  auto w = create("customer_id=1&year=&pos=10-1&pos=10-2&pos=10-3&pos=11-1&pos=11-1&pos=12-1&pos=x&date=+2025-02-01+&due=2025-03-03&intro=+Hallo+");
  EXPECT_EQ(w.header("Location"), "/rechnungen/ansehen?id=100&ok=Rechnung+erstellt.");
  ASSERT_EQ(data()->invoices.size(), 1u);
  const Invoice& inv = data()->invoices[0];
  EXPECT_EQ(inv.number, "2025-0001");
  EXPECT_EQ(inv.title, "Rechnung");
  EXPECT_EQ(inv.intro, "Hallo");
  EXPECT_EQ(inv.due_date, "2025-03-03");
  EXPECT_FALSE(inv.sent || inv.paid);
  std::vector<std::string> texts;
  for (auto& it : inv.items) texts.push_back(it.date + " " + it.text);
  // undated first, then by date; customer 2's pair is ignored
  EXPECT_EQ(texts, (std::vector<std::string>{" Mannstunden", "2024-11-02 Transport – Feld 3", "2025-04-01 Pressen",
                                             "2025-05-10 Mulcher"}));
  EXPECT_DOUBLE_EQ(inv.items.back().amount, 50) << "the minimum rent is frozen into the item";
  EXPECT_EQ(inv.items.back().machine_id, 5);
  EXPECT_EQ(inv.items.back().kind, "machine");
  EXPECT_TRUE(data()->Rental(10)->billed);
  EXPECT_TRUE(data()->Rental(11)->billed);
  EXPECT_FALSE(data()->Rental(12)->billed);

  edit([](Data& d) { d.machines[0].min_rent = 80; });
  EXPECT_DOUBLE_EQ(data()->invoices[0].items.back().amount, 50);
}

TEST_F(Invoices, AutoBillingOnlyForFullyTakenRentalsAndOnlyWhenSwitchedOn) {
  edit([](Data& d) { d.settings["auto_bill_on_invoice"] = "true"; });
  create("customer_id=1&year=2025&pos=10-1&pos=10-2&pos=11-1");
  EXPECT_FALSE(data()->Rental(10)->billed) << "two of three";
  EXPECT_TRUE(data()->Rental(11)->billed);
  EXPECT_EQ(data()->invoices[0].title, "Jahresrechnung 2025");

  edit([](Data& d) {
    d.settings["auto_bill_on_invoice"] = "false";
    d.rentals[1].billed = false;
  });
  create("customer_id=1&year=0&pos=11-1&date=2025-03-01");
  EXPECT_FALSE(data()->Rental(11)->billed);
  EXPECT_EQ(data()->invoices[1].title, "Rechnung");
  EXPECT_EQ(data()->invoices[1].number, "2025-0002");
}

TEST_F(Invoices, TheSameFormPostedTwiceMakesOneInvoice) {
  auto form = fx.get("/rechnungen/neu?kunde=1");
  std::string body = form_fill::body(form.body, "/rechnungen/erstellen");
  ASSERT_NE(body.find("form_token="), std::string::npos);
  EXPECT_NE(form.body.find("action=\"/rechnungen/erstellen\" data-once"), std::string::npos)
      << "the page script sends the form once";
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(create(body).header("Location"), "/rechnungen/ansehen?id=100&ok=Rechnung+erstellt.") << i;
  ASSERT_EQ(data()->invoices.size(), 1u);

  // a fresh form may put the same positions on another invoice on purpose
  std::string again = form_fill::body(fx.get("/rechnungen/neu?kunde=1&alle=1").body, "/rechnungen/erstellen");
  ASSERT_NE(again, body);
  again += "&pos=11-1";
  EXPECT_EQ(create(again).header("Location"), "/rechnungen/ansehen?id=101&ok=Rechnung+erstellt.");
  EXPECT_EQ(data()->invoices.size(), 2u);

  // once the invoice it made is deleted, the old form makes a new one
  fx.post("/rechnungen/loeschen", "id=100");
  EXPECT_EQ(create(body).header("Location"), "/rechnungen/ansehen?id=102&ok=Rechnung+erstellt.");
  EXPECT_EQ(data()->invoices.size(), 2u);
}

TEST_F(Invoices, CreateErrorsChangeNothing) {
  struct Case {
    std::string body, location;
  } cases[] = {
      {"customer_id=1&year=2024", "/rechnungen/neu?kunde=1&jahr=2024&fehler=Bitte+mindestens+eine+Position+ausw%C3%A4hlen."},
      {"customer_id=1&year=&pos=abc&pos=1-", "/rechnungen/neu?kunde=1&jahr=&fehler=Bitte+mindestens+eine+Position+ausw%C3%A4hlen."},
      {"customer_id=9&year=&pos=10-1", "/rechnungen/neu?kunde=9&jahr=&fehler=Kunde+nicht+gefunden."},
      {"customer_id=1&year=&pos=12-1&pos=10-9",
       "/rechnungen/neu?kunde=1&jahr=&fehler=Die+gew%C3%A4hlten+Positionen+wurden+nicht+gefunden."},
  };
  auto before = *data();
  for (auto& c : cases) EXPECT_EQ(create(c.body).header("Location"), c.location) << c.body;
  EXPECT_TRUE(*data() == before);
}

TEST_F(Invoices, SelectionPageBlocksAndPreselection) {
  edit([](Data& d) {
    d.settings["payment_days"] = "14";
    d.rentals[1].billed = true;  // rental 11 hidden
    Invoice inv;
    inv.id = 50;
    inv.number = "2025-0003";
    InvoiceItem it;
    it.rental_id = 10;
    it.position_id = 2;
    inv.items = {it};
    d.invoices.push_back(inv);
  });
  auto w = fx.get("/rechnungen/neu?kunde=1");
  ASSERT_EQ(w.status, 200);
  EXPECT_NE(w.body.find("<title>Neue Rechnung"), std::string::npos);
  EXPECT_NE(w.body.find("value=\"10-1\" class=\"sel b10\" data-amt=\"50\" checked"), std::string::npos);
  EXPECT_NE(w.body.find("value=\"10-2\" class=\"sel b10\" data-amt=\"180\" aria"), std::string::npos) << "already on an invoice";
  EXPECT_NE(w.body.find("steht bereits auf 2025-0003"), std::string::npos);
  EXPECT_NE(w.body.find("1 bereits verrechnete Vermietung(en) ausgeblendet."), std::string::npos);
  EXPECT_EQ(w.body.find("value=\"11-1\""), std::string::npos);
  EXPECT_NE(w.body.find("name=\"due\" value=\"2025-02-15\""), std::string::npos);
  EXPECT_NE(w.body.find("<small class=\"hint\">Mindestmiete</small>"), std::string::npos);

  auto all = fx.get("/rechnungen/neu?kunde=1&alle=1");
  EXPECT_NE(all.body.find("value=\"11-1\" class=\"sel b11\" data-amt=\"80\" aria"), std::string::npos) << "billed: unticked";

  auto y2024 = fx.get("/rechnungen/neu?kunde=1&jahr=2024");
  EXPECT_NE(y2024.body.find("<title>Jahresrechnung 2024"), std::string::npos);
  EXPECT_NE(y2024.body.find("value=\"10-3\""), std::string::npos);
  EXPECT_EQ(y2024.body.find("value=\"10-1\""), std::string::npos);
  EXPECT_EQ(y2024.body.find("value=\"10-2\""), std::string::npos) << "undated positions never match a year";

  auto none = fx.get("/rechnungen/neu?kunde=2&jahr=2023");
  EXPECT_NE(none.body.find("Keine nicht verrechneten Positionen im Jahr 2023 für diesen Kunden."), std::string::npos);
  auto bar = fx.get("/rechnungen/neu");
  EXPECT_EQ(bar.body.find("Keine "), std::string::npos);
  EXPECT_EQ(bar.body.find("/rechnungen/erstellen"), std::string::npos);
}

TEST_F(Invoices, ListFiltersOrderAndOverdue) {
  edit([](Data& d) {
    struct {
      const char* number;
      const char* due;
      bool sent, paid;
    } list[] = {{"2025-0009", "2025-01-31", false, false},
                {"2025-0010", "2025-02-01", true, false},
                {"2024-0120", "", true, false},
                {"2024-0100", "2024-01-01", true, true},
                {"2025-0011", "2025-03-01", false, true}};  // paid at the door, never sent
    int64_t id = 60;
    for (auto& x : list) {
      Invoice inv;
      inv.id = id++;
      inv.customer_id = 1;
      inv.number = x.number;
      inv.due_date = x.due;
      inv.sent = x.sent;
      inv.paid = x.paid;
      if (x.paid) inv.payments.push_back({"2024-02-03", 10, "von Hand als bezahlt markiert", "", {}});
      d.invoices.push_back(inv);
    }
  });
  auto all = fx.get("/rechnungen?f=abc");
  // "alle noch nicht verschickten ankreuzen" ticks the boxes marked so: not a paid one
  auto box = [&](const std::string& number) {
    auto p = all.body.find("aria-label=\"" + number + " ankreuzen\"");
    return all.body.substr(p, all.body.find('>', p) - p);
  };
  EXPECT_NE(box("2025-0009").find("data-unsent"), std::string::npos);
  EXPECT_EQ(box("2025-0011").find("data-unsent"), std::string::npos);
  EXPECT_EQ(box("2025-0010").find("data-unsent"), std::string::npos);
  // the invoice's page says on which day it was paid
  EXPECT_NE(fx.get("/rechnungen/ansehen?id=63").body.find("bezahlt am 03.02.2024"), std::string::npos);
  auto at = [&](const std::string& s) { return all.body.find(">" + s + "</a>"); };
  EXPECT_LT(at("2025-0010"), at("2025-0009"));
  EXPECT_LT(at("2025-0009"), at("2024-0120"));
  EXPECT_LT(at("2024-0120"), at("2024-0100"));
  auto row = [&](const std::string& number) {
    auto p = all.body.find(">" + number + "</a>");
    return all.body.substr(p, all.body.find("</tr>", p) - p);
  };
  EXPECT_NE(row("2025-0009").find(">überfällig<"), std::string::npos);
  EXPECT_NE(row("2025-0010").find(">offen<"), std::string::npos) << "due today is not overdue";
  EXPECT_NE(row("2024-0120").find(">offen<"), std::string::npos);
  EXPECT_NE(row("2024-0100").find(">bezahlt<"), std::string::npos);

  auto open = fx.get("/rechnungen?f=offen");
  EXPECT_EQ(open.body.find(">2024-0100</a>"), std::string::npos);
  auto unsent = fx.get("/rechnungen?f=unversandt");
  EXPECT_NE(unsent.body.find(">2025-0009</a>"), std::string::npos);
  EXPECT_EQ(unsent.body.find(">2025-0010</a>"), std::string::npos);
  EXPECT_NE(unsent.body.find("name=\"back\" value=\"/rechnungen?f=unversandt\""), std::string::npos);
}

TEST_F(Invoices, FlagsEditAndDeleteWithRelease) {
  edit([](Data& d) { d.settings["auto_bill_on_invoice"] = "true"; });
  create("customer_id=1&year=&pos=10-1&pos=11-1&date=2025-01-20&due=2025-02-19");
  edit([](Data& d) { d.rentals[0].billed = true; });

  // the rental position changes after invoicing; refresh takes quantity and amount over, not the text
  edit([](Data& d) {
    d.rentals[1].positions[0].quantity = 3;
    d.rentals[1].positions[0].rate = 50;
    d.rentals[1].positions[0].date = "2025-06-30";
  });
  auto saved = fx.post("/rechnungen/bearbeiten",
                       "id=100&title=&date=&due=&intro=+Neu+&notes=Danke&text_1=+Pressen+Sonderpreis+&text_7=x&refresh=1");
  EXPECT_EQ(saved.header("Location"), "/rechnungen/ansehen?id=100&ok=Rechnung+gespeichert.");
  const Invoice& inv = data()->invoices[0];
  EXPECT_EQ(inv.title, "");
  EXPECT_EQ(inv.date, "2025-01-20");
  EXPECT_EQ(inv.due_date, "2025-02-19") << "an empty due date is the date and the payment period";
  EXPECT_EQ(inv.intro, "Neu");
  EXPECT_EQ(inv.items[0].text, "Pressen");
  EXPECT_EQ(inv.items[0].rate, 50);
  EXPECT_DOUBLE_EQ(inv.items[0].amount, 150);
  EXPECT_EQ(inv.items[0].date, "2025-06-30");
  EXPECT_EQ(inv.items[1].text, "Pressen Sonderpreis");
  EXPECT_EQ(inv.items[1].position_id, 1);
  EXPECT_EQ(inv.items[1].rental_id, 10) << "items keep their order";
  EXPECT_EQ(fx.post("/rechnungen/bearbeiten", "id=8&title=x").header("Location"),
            "/rechnungen/bearbeiten?id=8&fehler=Rechnung+nicht+gefunden.");

  auto page = fx.get("/rechnungen/ansehen?id=100");
  EXPECT_NE(page.body.find("<h1>Rechnung 2025-0001</h1>"), std::string::npos);
  EXPECT_NE(page.body.find("Rechnung 2025-0001 löschen?"), std::string::npos) << "a draft can be deleted";
  EXPECT_EQ(fx.get("/rechnungen/ansehen?id=99").status, 404);
  EXPECT_EQ(fx.get("/rechnungen/bearbeiten?id=99").status, 404);
  auto form = fx.get("/rechnungen/bearbeiten?id=100");
  EXPECT_NE(form.body.find("<h1>Rechnung 2025-0001 bearbeiten</h1>"), std::string::npos);
  EXPECT_NE(form.body.find("name=\"text_1\" value=\"Pressen Sonderpreis\""), std::string::npos);

  for (auto [v, expected] : {std::pair{"v=1", true}, {"v=true", false}, {"v=1", true}, {"", false}, {"v=0", false}}) {
    auto w = fx.post("/rechnungen/versendet", std::string("id=100&") + v);
    EXPECT_EQ(w.header("Location"), "/rechnungen/ansehen?id=100");
    EXPECT_EQ(data()->invoices[0].sent, expected) << v;
  }
  // sent once, it is issued: its form offers only the internal note, and nothing else changes
  EXPECT_FALSE(data()->invoices[0].issued.empty());
  form = fx.get("/rechnungen/bearbeiten?id=100");
  EXPECT_EQ(form.body.find("name=\"text_1\""), std::string::npos);
  EXPECT_NE(form.body.find("name=\"internal\""), std::string::npos);
  auto refused = fx.post("/rechnungen/bearbeiten", "id=100&date=2025-10-01&text_0=Anders");
  EXPECT_NE(flashOf(refused).find("„Stornieren und neu ausstellen“"), std::string::npos) << flashOf(refused);
  EXPECT_EQ(data()->invoices[0].date, "2025-01-20");
  EXPECT_EQ(data()->invoices[0].items[0].text, "Pressen");
  EXPECT_EQ(fx.post("/rechnungen/bearbeiten", "id=100&internal=Kunde+ruft+an").header("Location"),
            "/rechnungen/ansehen?id=100&ok=Rechnung+gespeichert.");
  EXPECT_EQ(data()->invoices[0].internal_notes, "Kunde ruft an");

  // marked paid with the day the user confirms: the open rest is recorded as a payment
  EXPECT_EQ(fx.post("/rechnungen/bezahlt", "id=100&v=1&back=%2Frechnungen%3Ff%3Doffen").header("Location"),
            "/rechnungen?f=offen&fehler=Bitte+das+Datum+der+Zahlung+angeben.");
  EXPECT_FALSE(data()->invoices[0].paid);
  auto paid = fx.post("/rechnungen/bezahlt", "id=100&v=1&datum=2025-02-10&back=%2Frechnungen%3Ff%3Doffen");
  EXPECT_EQ(paid.header("Location"), "/rechnungen?f=offen");
  EXPECT_TRUE(data()->invoices[0].paid);
  ASSERT_EQ(data()->invoices[0].payments.size(), 1u);
  EXPECT_EQ(data()->invoices[0].payments[0].date, "2025-02-10");
  EXPECT_EQ(money::rappen(data()->invoices[0].payments[0].amount), money::invoiceTotals(*data(), data()->invoices[0]).total);
  EXPECT_EQ(fx.post("/rechnungen/bezahlt", "id=7&v=1&datum=2025-02-10").header("Location"),
            "/rechnungen/ansehen?id=7&fehler=Rechnung+nicht+gefunden.");

  // paid, it is a record: no deletion, no amounts taken over again
  page = fx.get("/rechnungen/ansehen?id=100");
  EXPECT_EQ(page.body.find("Rechnung 2025-0001 löschen?"), std::string::npos);
  EXPECT_NE(fx.post("/rechnungen/loeschen", "id=100&release=1").header("Location").find("kann+storniert+werden"),
            std::string::npos);
  EXPECT_NE(fx.post("/rechnungen/bearbeiten", "id=100&title=x&refresh=1").header("Location").find("fehler="),
            std::string::npos);
  ASSERT_EQ(data()->invoices.size(), 1u);
  // the mark taken back, the invoice is cancelled: kept with its number, shown as cancelled
  fx.post("/rechnungen/bezahlt", "id=100&v=0");
  EXPECT_TRUE(data()->invoices[0].payments.empty());
  edit([](Data& d) { d.rentals[0].billed = true; });
  EXPECT_EQ(fx.post("/rechnungen/stornieren", "id=100").header("Location"),
            "/rechnungen/ansehen?id=100&ok=Rechnung+2025-0001+storniert%3B+ihre+Positionen+k%C3%B6nnen+neu+verrechnet+werden.");
  EXPECT_FALSE(data()->invoices[0].cancelled.empty());
  EXPECT_FALSE(data()->Rental(10)->billed);
  EXPECT_NE(fx.get("/rechnungen/ansehen?id=100").body.find("storniert am"), std::string::npos);
  EXPECT_NE(fx.get("/rechnungen").body.find("<span class=\"badge\">storniert</span>"), std::string::npos);
  EXPECT_EQ(fx.get("/rechnungen?f=offen").body.find(">2025-0001</a>"), std::string::npos);

  // never issued: deleted, with release both rentals go back to not billed
  create("customer_id=1&year=&pos=10-2&pos=11-1&date=2025-03-01");
  int64_t draft = data()->invoices[1].id;
  EXPECT_EQ(data()->invoices[1].number, "2025-0002") << "the cancelled number stays taken";
  edit([](Data& d) { d.rentals[0].billed = d.rentals[1].billed = true; });
  auto del = fx.post("/rechnungen/loeschen", "id=" + std::to_string(draft) + "&release=1");
  EXPECT_EQ(del.header("Location"), "/rechnungen?ok=Rechnung+2025-0002+gel%C3%B6scht.");
  EXPECT_FALSE(data()->Rental(10)->billed);
  EXPECT_FALSE(data()->Rental(11)->billed);
  ASSERT_EQ(data()->invoices.size(), 1u);

  create("customer_id=1&year=&pos=10-2");
  edit([](Data& d) { d.rentals[0].billed = true; });
  fx.post("/rechnungen/loeschen", "id=" + std::to_string(data()->invoices[1].id));
  EXPECT_EQ(data()->invoices.size(), 1u);
  EXPECT_TRUE(data()->Rental(10)->billed) << "without release the rentals stay";
  EXPECT_EQ(fx.post("/rechnungen/loeschen", "id=999").header("Location"), "/rechnungen?fehler=Rechnung+nicht+gefunden.");
}
}  // namespace
