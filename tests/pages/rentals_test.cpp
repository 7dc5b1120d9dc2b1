// The rental editor's handlers: the position parser, save, delete and the billed toggle.
#include <gtest/gtest.h>

#include "store/format.h"
#include "store/money.h"
#include "http/form.h"
#include "pages/rentals.h"
#include "pages/form_fill.h"
#include "pages/web_support.h"
#include "support/builders.h"

namespace {
// One posted row; fields left out of a row are simply not posted for it.
struct Row {
  // Each member defaults to an empty string, so a test can write a row as a brace list in this
  // member order and stop early: {"", "machine", "3", "", "2"} sets kind, machine and qty.
  // Inserting or moving a member would shift the values of the lists below without a compile
  // error.
  std::string id = {}, kind = {}, machine = {}, text = {}, qty = {}, unit = {}, rate = {}, date = {}, note = {};
};

// Builds the row part of a form body. All nine names are posted for each row, empty values
// included, so the nth value of one name belongs to the same row as the nth value of another. Each
// pair starts with "&", which lets save() append the result to its leading fields. Values are
// URL-encoded so that "1,5" or "Mähen" survive. No rows give an empty string.
std::string rowsBody(const std::vector<Row>& rows) {
  std::string b;
  auto add = [&](const char* k, const std::string& v) { b += std::string("&") + k + "=" + fmtx::urlq(v); };
  for (auto& r : rows) {
    add("p_id", r.id);
    add("p_date", r.date);
    add("p_kind", r.kind);
    add("p_machine", r.machine);
    add("p_text", r.text);
    add("p_qty", r.qty);
    add("p_unit", r.unit);
    add("p_rate", r.rate);
    add("p_note", r.note);
  }
  return b;
}

// Runs the position parser without a store or a route. The content type tells Form to read the
// body as URL-encoded fields, as a browser posts them. The second argument stands for the
// positions the rental already has; the parser takes ids and extra keys from them.
Result<std::vector<Position>> parse(const std::string& body, const std::vector<Position>& current) {
  Request r;
  r.method = "POST";
  r.body = body;
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  return pages::positionsFromForm(Form(r), current);
}

// Stands in for a position saved earlier. X holds keys that have no field of their own, as raw
// JSON text, which is why the quotes are part of the value.
Position stored(int64_t id, std::string text) {
  Position p;
  p.id = id;
  p.kind = "service";
  p.text = std::move(text);
  p.X["legacy_key"] = "\"kept\"";
  return p;
}

TEST(PositionsFromForm, SkipsEmptyRowsAndNumbersErrorsByPostedRow) {
  // The second row carries nothing but its kind, which does not count as content, so it is dropped
  // and the other three become ids 1, 2 and 3. The last row is of kind machine without a machine,
  // yet it is accepted because it has a text.
  auto ok = parse(rowsBody({{"", "machine", "3", "", "2", "h", "85", "2026-05-01", ""},
                            {"", "machine", "", "", "", "", "", "", ""},
                            {"", "labor", "3", " Fahrer ", "1,5", "Std.", "60", "", ""},
                            {"", "machine", "", "Fremdmaschine", "0", "", "", "", ""}}),
                  {});
  ASSERT_TRUE(ok) << ok.error().msg;
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ((*ok)[0].machine_id, 3);
  EXPECT_EQ((*ok)[1].machine_id, 0) << "labour rows never keep a machine";
  EXPECT_EQ((*ok)[1].text, "Fahrer");
  EXPECT_DOUBLE_EQ((*ok)[1].quantity, 1.5);
  EXPECT_EQ((*ok)[2].text, "Fremdmaschine");
  EXPECT_EQ((*ok)[2].machine_id, 0);
  EXPECT_EQ(((*ok)[0].id), 1);
  EXPECT_EQ(((*ok)[2].id), 3);

  // The fourth row has a quantity, so it is not empty, but it names neither a machine nor a text
  // and is refused. Fourth as posted, it is third once the empty {} row is left out.
  auto bad = parse(rowsBody({{"", "machine", "3", "", "2"}, {}, {"", "service", "", "X"}, {"", "machine", "", "", "4"}}), {});
  ASSERT_FALSE(bad);
  // the empty row is not counted: the user's third position
  EXPECT_EQ(bad.error().msg, "Position 3: bitte eine Maschine wählen.");

  // Both rows hold only a kind and are dropped. A form left without positions is an error, not an
  // empty list.
  auto none = parse(rowsBody({{"", "machine"}, {"", "service"}}), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().msg, "Bitte mindestens eine Position erfassen.");
  EXPECT_FALSE(parse("", {}));
}

TEST(PositionsFromForm, IdsContinueFromTheStoredHighest) {
  // The stored ids have a gap: 3 and 4 are free. The two new rows still get 6 and 7, because
  // numbering goes on after the highest stored id, 5, and does not fill gaps.
  std::vector<Position> current{stored(1, "a"), stored(2, "b"), stored(5, "c")};
  auto all = parse(rowsBody({{"1", "service", "", "a"}, {"2", "service", "", "b"}, {"5", "service", "", "c2"},
                             {"", "service", "", "d"}, {"", "service", "", "e"}}),
                   current);
  ASSERT_TRUE(all);
  std::vector<int64_t> ids;
  for (auto& p : *all) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 5, 6, 7}));
  EXPECT_EQ((*all)[2].text, "c2");
  EXPECT_EQ((*all)[2].X.at("legacy_key"), "\"kept\"") << "unknown keys of a stored position stay";

  // Position 5 is left out of the post, yet the new row gets 6 and not 5. The highest id is taken
  // from the stored positions, not from the posted ones, so the id of a row removed in this save
  // is not handed to another.
  auto swapped = parse(rowsBody({{"1", "service", "", "a"}, {"2", "service", "", "b"}, {"", "service", "", "new"}}), current);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->back().id, 6);
  // the same stored id posted twice: the second row becomes a new position
  auto twice = parse(rowsBody({{"2", "service", "", "b"}, {"2", "service", "", "b again"}}), current);
  ASSERT_TRUE(twice);
  // The first row with id 2 keeps it. The repeat is numbered like a new row, 5 + 1 = 6, and takes
  // no extra keys from the stored position, so ids stay unique within the rental.
  EXPECT_EQ(twice->at(0).id, 2);
  EXPECT_EQ(twice->at(1).id, 6);
  EXPECT_TRUE(twice->at(1).X.empty());
  // an id the rental does not have is a new row; an unknown kind is stored as posted
  auto foreign = parse(rowsBody({{"99", "extra", "", "x"}}), current);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->front().id, 6);
  EXPECT_EQ(foreign->front().kind, "extra");
  EXPECT_TRUE(foreign->front().X.empty());
}

// Starts each test with the data of the first run plus customer 1 and machine 2. The next id
// handed out is therefore 3, which is why the tests below address their first rental as 3 and a
// second as 4.
struct Rentals : ::testing::Test {
  WebFixture fx;
  void SetUp() override {
    fx.firstRun();
    // The order of the NewID calls fixes the ids the tests rely on; another record created before
    // or between these two would shift them. The minimum rent of 50 lies above 2 h at 20, so a
    // short rental shows the minimum at work.
    ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
      Customer c;
      c.id = d.NewID();  // 1
      c.last_name = "Muster";
      d.customers.push_back(c);
      Machine m;
      m.id = d.NewID();  // 2
      m.name = "Mulcher";
      m.unit = "h";
      m.rate = 20;
      m.min_rent = 50;
      m.active = true;
      d.machines.push_back(m);
      return {};
    }));
  }
  // Returns the data as the store holds it now. The tests call it again after a save to see the
  // new state.
  std::shared_ptr<const Data> data() { return fx.app->store->Get(); }
  // Posts to the editor's route, so parsing, checks, storing and the redirect are tested together.
  // The fields argument goes first without a trailing "&", because rowsBody brings its own.
  Response save(const std::string& fields, const std::vector<Row>& rows) {
    return fx.post("/vermietungen/bearbeiten", fields + rowsBody(rows));
  }
};

TEST_F(Rentals, SaveCreatesAndUpdates) {
  // The machine row is 2 × 20 = 40, raised to 50, and the labour row is 3 × 60 = 180, which makes
  // the 230 expected below. In the body "+" stands for a space, so the description arrives as "
  // Heuet " and is stored trimmed.
  auto w = save("id=0&customer_id=1&description=+Heuet+&notes=intern",
                {{"", "machine", "2", "", "2", "h", "20", "2026-06-01"}, {"", "labor", "", "Fahrer", "3", "Std.", "60", "2026-06-02"}});
  EXPECT_EQ(w.header("Location"), "/vermietungen/bearbeiten?id=3&ok=Vermietung+gespeichert.");
  ASSERT_EQ(data()->rentals.size(), 1u);
  const Rental& r = data()->rentals[0];
  EXPECT_EQ(r.description, "Heuet");
  EXPECT_FALSE(r.created_at.empty());
  EXPECT_EQ(r.created_at, r.updated_at);
  EXPECT_DOUBLE_EQ(Total(*data(), r), 230) << "the machine row is raised to its minimum of 50";

  // The posted rows replace the stored list: the labour row is not sent again and is gone
  // afterwards. 4 × 20 = 80 is above the minimum of 50 and stays as it is. next=invoice leads on
  // to the invoice selection of customer 1 instead of back to the editor.
  auto next = save("id=3&customer_id=1&next=invoice", {{"1", "machine", "2", "", "4", "h", "20", "2026-06-01"}});
  EXPECT_EQ(next.header("Location"), "/rechnungen/neu?kunde=1&ok=Vermietung+gespeichert.");
  EXPECT_EQ(data()->rentals[0].positions.size(), 1u);
  EXPECT_DOUBLE_EQ(Total(*data(), data()->rentals[0]), 80);
}

TEST_F(Rentals, FailedSavesChangeNothing) {
  // Each case breaks one rule and is otherwise acceptable, so the expected message does not depend
  // on the order of the checks. "r+1" is the id "r 1" once decoded.
  struct Case {
    std::string fields;
    std::vector<Row> rows;
    std::string error;
  } cases[] = {
      {"id=0&customer_id=", {{"", "service", "", "x", "1"}}, "Bitte einen Kunden wählen."},
      {"id=0&customer_id=9", {{"", "service", "", "x", "1"}}, "Kunde nicht gefunden."},
      {"id=44&customer_id=1", {{"", "service", "", "x", "1"}}, "Vermietung nicht gefunden."},
      {"id=0&customer_id=1", {{"", "machine", "", "", "1"}}, "Position 1: bitte eine Maschine wählen."},
      {"id=0&customer_id=1", {}, "Bitte mindestens eine Position erfassen."},
      {"id=0&customer_id=1&rapport_id=r+1", {{"", "service", "", "x", "1"}}, "Rapport nicht gefunden."},
  };
  // A copy of the whole data, compared once after the loop, so a change made by any of the cases
  // shows up, not just an added rental.
  auto before = *data();
  for (auto& c : cases) {
    auto w = save(c.fields, c.rows);
    EXPECT_EQ(w.status, 422) << c.fields;
    EXPECT_EQ(form_fill::errorShown(w.body), c.error) << c.fields;
  }
  EXPECT_TRUE(*data() == before);
}

TEST_F(Rentals, ATypedNumberThatIsNoNumberIsRefusedWithEverythingTyped) {
  // The faulty row is posted second, after a valid one, which is why the messages speak of
  // position 2. The third case has no text and no quantity, but its rate keeps it from being
  // skipped as empty. "1.250.50" is refused because its two points leave no single reading.
  struct Case {
    Row row;
    std::string error;
  } cases[] = {
      {{"", "service", "", "Mähen", "abc", "h", "60"}, "Position 2, Menge: «abc» ist keine gültige Zahl."},
      {{"", "service", "", "Mähen", "2", "h", "neunzig"}, "Position 2, Ansatz: «neunzig» ist keine gültige Zahl."},
      {{"", "service", "", "", "", "h", "1.250.50"}, "Position 2, Ansatz: «1.250.50» ist keine gültige Zahl."},
  };
  for (auto& c : cases) {
    auto w = save("id=0&customer_id=1&description=Heuernte", {{"", "service", "", "ok", "1", "", "1"}, c.row});
    EXPECT_EQ(w.status, 422) << c.error;
    EXPECT_EQ(form_fill::errorShown(w.body), c.error);
    // the form comes back as it was typed, ready to be corrected and sent again
    std::string again = form_fill::body(w.body, "/vermietungen/bearbeiten");
    // form_fill::body gives the body that the returned page would post, so the typed values are
    // looked up in their encoded form. The valid first row and the description are looked up too:
    // one bad number must not cost the user the rest.
    for (const std::string& typed : std::vector<std::string>{"description=Heuernte", "p_text=ok", "p_qty=" + fmtx::urlq(c.row.qty),
                                                              "p_rate=" + fmtx::urlq(c.row.rate), "p_text=" + fmtx::urlq(c.row.text)})
      EXPECT_NE(again.find(typed), std::string::npos) << typed << " in " << again;
  }
  EXPECT_TRUE(data()->rentals.empty()) << "nothing is stored";
  // written the continental way, the rate is read as meant
  auto ok = save("id=0&customer_id=1", {{"", "service", "", "Pressen", "2", "", "1.250,50"}});
  // In "1.250,50" the point groups thousands and the comma marks the decimals: 1250.5, and with a
  // quantity of 2 an amount of 2501.
  EXPECT_EQ(ok.status, 303);
  ASSERT_EQ(data()->rentals.size(), 1u);
  EXPECT_EQ(data()->rentals[0].positions[0].rate, 1250.5);
  EXPECT_EQ(Amount(*data(), data()->rentals[0].positions[0]), 2501);
}

TEST_F(Rentals, TakingOverAWorkReportMarksItOnce) {
  // The report has a text id of its own and does not draw one from NewID, so the rental saved next
  // is still number 3.
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    Rapport rp;
    rp.id = "abc";
    rp.status = "new";
    d.rapports.push_back(rp);
    return {};
  }));
  auto w = save("id=0&customer_id=1&rapport_id=abc", {{"", "service", "", "Mähen", "1", "pauschal", "100"}});
  EXPECT_EQ(w.header("Location"),
            "/vermietungen/bearbeiten?id=3&ok=Rapport+%C3%BCbernommen+und+Vermietung+gespeichert.");
  // Saves the same rental with the same report id again, as a form does that still carries it. The
  // report must stay "taken" and its id must be listed once, not twice.
  save("id=3&customer_id=1&rapport_id=abc", {{"1", "service", "", "Mähen", "1", "pauschal", "100"}});
  EXPECT_EQ(data()->rapports[0].status, "taken");
  EXPECT_EQ(data()->rentals[0].rapport_ids, (std::vector<std::string>{"abc"}));
}

// One job reported from two phones: taking over the second report says so, and so does the invoice selection
// for both rentals, so that the job is not billed twice without a word.
TEST_F(Rentals, ASecondReportOfOneJobIsSaidBeforeItIsBilledTwice) {
  // Two reports share job 42 and differ in who sent them. Wrapping the literal in std::string
  // makes the comparison go by content; two char pointers would be compared by address.
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    for (const char* id : {"r-ueli", "r-hans"}) {
      Rapport rp;
      rp.id = id;
      rp.status = "new";
      rp.job_id = 42;
      rp.date = "2026-06-01";
      rp.user_name = id == std::string("r-ueli") ? "Ueli Wyss" : "Hans Zaugg";
      d.rapports.push_back(rp);
    }
    return {};
  }));
  constexpr std::string_view warning = "Für diesen Auftrag ist schon ein Rapport übernommen";
  // Nothing has been taken over for job 42 yet, so opening the first report must not warn. Without
  // this check a warning shown on every report would pass the test.
  EXPECT_EQ(fx.get("/vermietungen/bearbeiten?rapport=r-ueli").body.find(warning), std::string::npos) << "the first is fine";
  ASSERT_EQ(save("id=0&customer_id=1&rapport_id=r-ueli", {{"", "service", "", "Mähen", "1", "pauschal", "100"}}).status, 303);
  auto second = fx.get("/vermietungen/bearbeiten?rapport=r-hans");
  // The warning names the report already taken over, not the one being opened: its sender, and its
  // date 2026-06-01 in the form 01.06.2026.
  EXPECT_NE(second.body.find(std::string(warning) + " (von Ueli Wyss vom 01.06.2026)"), std::string::npos);
  ASSERT_EQ(save("id=0&customer_id=1&rapport_id=r-hans", {{"", "service", "", "Mähen", "1", "pauschal", "100"}}).status, 303);
  auto choice = fx.get("/rechnungen/neu?kunde=1");
  // The rentals were saved as 3 and 4, and each must point to the other. The blank after the
  // number keeps "Vermietung 4" from matching a longer number such as 40.
  EXPECT_NE(choice.body.find("gleicher Auftrag wie Vermietung 4 "), std::string::npos);
  EXPECT_NE(choice.body.find("gleicher Auftrag wie Vermietung 3 "), std::string::npos);
}

TEST_F(Rentals, DeleteIsBlockedByAnInvoice) {
  // These two saves create rentals 3 and 4, so the invoices added next get ids 5 and 6, as the
  // links at the end of the test expect.
  save("id=0&customer_id=1", {{"", "service", "", "a", "1"}});
  save("id=0&customer_id=1", {{"", "service", "", "b", "1"}});
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    for (const char* no : {"2026-007", "2026-009"}) {
      Invoice inv;
      inv.id = d.NewID();
      inv.number = no;
      InvoiceItem it;
      it.rental_id = 3;
      // Two items of the same rental on one invoice: listing by item would name the invoice twice,
      // while the page must name it once.
      inv.items = {it, it};
      d.invoices.push_back(inv);
    }
    return {};
  }));
  // Rental 3 is on both invoices, and the message names the first of them. Rental 4 is on none and
  // can go.
  auto blocked = fx.post("/vermietungen/loeschen", "id=3");
  EXPECT_EQ(blocked.header("Location"),
            "/vermietungen/bearbeiten?id=3&fehler=Diese+Vermietung+steht+auf+Rechnung+2026-007+und+kann+nicht+gel%C3%B6scht+werden.");
  auto ok = fx.post("/vermietungen/loeschen", "id=4");
  EXPECT_EQ(ok.header("Location"), "/vermietungen?ok=Vermietung+gel%C3%B6scht.");
  EXPECT_EQ(data()->rentals.size(), 1u);
  auto gone = fx.post("/vermietungen/loeschen", "id=4");
  EXPECT_EQ(gone.header("Location"), "/vermietungen/bearbeiten?id=4&fehler=Vermietung+nicht+gefunden.");

  // the editor names the invoices once each
  auto page = fx.get("/vermietungen/bearbeiten?id=3");
  EXPECT_NE(page.body.find("Steht auf Rechnung <a href=\"/rechnungen/ansehen?id=5\">2026-007</a>, "
                           "<a href=\"/rechnungen/ansehen?id=6\">2026-009</a> – Änderungen ändern die bestehende Rechnung nicht."),
            std::string::npos);
}

TEST_F(Rentals, BilledToggleReturnsToTheList) {
  save("id=0&customer_id=1", {{"", "service", "", "a", "1"}});
  // The cases run in order on one rental, so each starts from the state the last one left: on,
  // off, on, off. Just "1" switches billed on; "true" switches it off. A browser reads
  // "//evil.example" as another host, so that target is replaced by the list, while the flag is
  // still saved.
  struct Case {
    std::string body, location;
    bool billed;
  } cases[] = {
      {"id=3&billed=1&back=%2Fvermietungen%3Ff%3Doffen%26kunde%3D1", "/vermietungen?f=offen&kunde=1", true},
      {"id=3&billed=true", "/vermietungen", false},
      {"id=3&billed=1&back=%2F%2Fevil.example", "/vermietungen", true},
      {"id=3&billed=0", "/vermietungen", false},
  };
  for (auto& c : cases) {
    auto w = fx.post("/vermietungen/verrechnet", c.body);
    EXPECT_EQ(w.status, 303);
    EXPECT_EQ(w.header("Location"), c.location) << c.body;
    EXPECT_EQ(data()->rentals[0].billed, c.billed) << c.body;
  }
  auto gone = fx.post("/vermietungen/verrechnet", "id=9&billed=1");
  EXPECT_EQ(gone.header("Location"), "/vermietungen?fehler=Vermietung+nicht+gefunden.");
}

TEST_F(Rentals, EditorShowsRowsMachinesAndPageValues) {
  // The machines are pushed with ids 7 and 8 instead of drawing them from NewID. The rental saved
  // next becomes number 9, since numbering goes on after the highest id in the data.
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    d.machines.push_back(testing_support::machine(7, "Alter Pflug"));
    d.machines.push_back(testing_support::machine(8, "Ganz weg"));
    d.settings["labor_rate"] = "62.5";
    return {};
  }));
  save("id=0&customer_id=1", {{"", "machine", "7", "", "1", "ha", "30"}, {"", "machine", "2", "", "1", "h", "20"}});
  auto page = fx.get("/vermietungen/bearbeiten?id=9");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Vermietung bearbeiten"), std::string::npos);
  // An inactive machine stays in the selection, marked as such, when the rental uses it; otherwise
  // saving the form would lose it. Machine 8 is not used by this rental and is left out.
  EXPECT_NE(page.body.find(">Alter Pflug (inaktiv)</option>"), std::string::npos);
  EXPECT_EQ(page.body.find("Ganz weg"), std::string::npos);
  EXPECT_NE(page.body.find("data-min=\"50\" data-vat=\"normal\" selected>Mulcher</option>"), std::string::npos);
  // One hour at 20 is raised to the minimum rent of 50, and the row says so.
  EXPECT_NE(page.body.find("50.00<small>Mindestmiete 50.00</small>"), std::string::npos);
  EXPECT_NE(page.body.find("data-laborrate=\"62.5\""), std::string::npos);
  EXPECT_NE(page.body.find("id=\"pos-tpl\""), std::string::npos);
  EXPECT_NE(page.body.find("href=\"/kunden/bearbeiten?back=%2Fvermietungen%2Fbearbeiten%3Fid%3D9\""), std::string::npos);
  EXPECT_NE(page.body.find("Abrechnungsstatus: <b>nicht verrechnet</b>"), std::string::npos);

  // A new rental has no row that uses machine 7, so the inactive machine is not offered, and there
  // is nothing to delete yet. The customer from the address is preselected.
  auto fresh = fx.get("/vermietungen/bearbeiten?kunde=1");
  EXPECT_NE(fresh.body.find("<title>Neue Vermietung"), std::string::npos);
  EXPECT_NE(fresh.body.find("<option value=\"1\" selected>Muster</option>"), std::string::npos);
  EXPECT_EQ(fresh.body.find("Alter Pflug"), std::string::npos);
  EXPECT_EQ(fresh.body.find("Vermietung löschen"), std::string::npos);
  EXPECT_EQ(fx.get("/vermietungen/bearbeiten?id=77").status, 404);
}

TEST_F(Rentals, SavingTheEditorUnchangedKeepsEveryNumber) {
  // The numbers are picked to show any loss between store, page and post. With two decimals 1.005
  // would not survive, and at a quantity of 1000 even half a cent makes 5 francs. 1.0 / 3 and
  // 0.30000000000000004 need up to 17 significant digits to read back as the same double.
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    d.machines[0].rate = 1.005;
    d.machines[0].min_rent = 12.345;
    d.settings["labor_rate"] = "62.125";
    Rental r;
    r.id = d.NewID();
    r.customer_id = 1;
    auto add = [&](std::string kind, int64_t machine, double qty, double rate) {
      // The size is read while the position is being built, before it is added, so the ids run
      // from 1 to 5.
      r.positions.push_back(testing_support::position(std::move(kind), machine, qty, rate)
                                .id(static_cast<int64_t>(r.positions.size()) + 1)
                                .text(machine ? "" : "Arbeit"));
    };
    add("machine", 2, 1000, 1.005);
    add("labor", 0, 2.125, 0.3333);
    add("service", 0, 1.0 / 3, 1e-7);
    add("service", 0, -0.1, 123456789.123);
    add("service", 0, 1e9, 0.30000000000000004);
    d.rentals.push_back(r);
    return {};
  }));
  // A copy, because the post below replaces the stored rental that it is compared with.
  auto before = data()->rentals[0];
  auto page = fx.get("/vermietungen/bearbeiten?id=3");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("name=\"p_rate\" value=\"1.005\""), std::string::npos);
  EXPECT_NE(page.body.find("name=\"p_qty\" value=\"2.125\""), std::string::npos);
  EXPECT_NE(page.body.find("data-rate=\"1.005\" data-min=\"12.345\""), std::string::npos);
  EXPECT_NE(page.body.find("data-laborrate=\"62.125\""), std::string::npos);

  auto w = fx.post("/vermietungen/bearbeiten", form_fill::body(page.body, "/vermietungen/bearbeiten"));
  ASSERT_EQ(w.header("Location"), "/vermietungen/bearbeiten?id=3&ok=Vermietung+gespeichert.");
  const auto& after = data()->rentals[0];
  ASSERT_EQ(after.positions.size(), before.positions.size());
  for (size_t i = 0; i < before.positions.size(); ++i) {
    // EXPECT_EQ asks for the identical double. EXPECT_DOUBLE_EQ would let a difference in the last
    // digits pass, which is just what this test looks for.
    EXPECT_EQ(after.positions[i].quantity, before.positions[i].quantity) << i;
    EXPECT_EQ(after.positions[i].rate, before.positions[i].rate) << i;
    EXPECT_EQ(after.positions[i].id, before.positions[i].id) << i;
  }
}

TEST_F(Rentals, NewRowsNeverTakeTheIdOfAnInvoicedPosition) {
  save("id=0&customer_id=1", {{"", "service", "", "Pressen", "1", "", "10"}, {"", "service", "", "Wickeln", "2", "", "5"}});
  // "3-2" is position 2 of rental 3, so the invoice holds the row "Wickeln" and not "Pressen".
  ASSERT_EQ(fx.post("/rechnungen/erstellen", "customer_id=1&pos=3-2").status, 303);
  ASSERT_EQ(data()->invoices.size(), 1u);
  // row 2 is removed (it stays on the invoice), then a new row is added
  save("id=3&customer_id=1", {{"1", "service", "", "Pressen", "1", "", "10"}});
  save("id=3&customer_id=1", {{"1", "service", "", "Pressen", "1", "", "10"}, {"", "service", "", "Mähen", "4", "", "30"}});
  const auto& positions = data()->rentals[0].positions;
  ASSERT_EQ(positions.size(), 2u);
  // After the first save the rental has just position 1, so counting from the highest stored id
  // would give 2 again. Invoice item 3-2 would then point to the new row "Mähen". The id still in
  // use on the invoice has to count too, which makes the new one 3.
  EXPECT_EQ(positions[1].id, 3);
  auto selection = fx.get("/rechnungen/neu?kunde=1");
  // 4 × 30 = 120. The row is preselected because its id is not on any invoice.
  EXPECT_NE(selection.body.find("value=\"3-3\" class=\"sel b3\" data-amt=\"120\" checked"), std::string::npos)
      << "the new row is offered for billing";
  // refreshing the old invoice leaves its item alone: no position of the rental has its id any more
  fx.post("/rechnungen/bearbeiten", "id=4&refresh=1");
  // A refresh that matched the item to the new row would turn it into "Mähen" at 120. It keeps its
  // text and its 2 × 5 = 10.
  EXPECT_EQ(data()->invoices[0].items[0].text, "Wickeln");
  EXPECT_DOUBLE_EQ(data()->invoices[0].items[0].amount, 10);
}

// A refused form names every mistake at once, each row as the user counts it (the empty row a new rental
// starts with is not counted) and each field by its label, and marks each field.
TEST_F(Rentals, EveryMistakeAtOnceNamedAsTheUserCountsAndMarked) {
  // Both ways of counting give 1, 2 and 3 here. The messages count from 1 without the empty first
  // row; the marks count from 0 and include it. Customer 0 means none chosen, and its message
  // comes before those of the rows.
  auto w = save("id=0&customer_id=0", {{"", "machine", "", "", "", "", ""},
                                       {"", "service", "", "Mähen", "zwei", "h", "60"},
                                       {"", "service", "", "Pressen", "2", "h", "neunzig"},
                                       {"", "machine", "", "", "3", "h", "10"}});
  EXPECT_EQ(w.status, 422);
  EXPECT_EQ(form_fill::errorShown(w.body), "Bitte einen Kunden wählen.\n"
                                           "Position 1, Menge: «zwei» ist keine gültige Zahl.\n"
                                           "Position 2, Ansatz: «neunzig» ist keine gültige Zahl.\n"
                                           "Position 3: bitte eine Maschine wählen.");
  // the rows as posted, counted from 0: the empty first row is row 0 on the page
  EXPECT_EQ(form_fill::fieldsMarked(w.body), "customer_id p_qty#1 p_rate#2 p_machine#3");
  EXPECT_TRUE(data()->rentals.empty());
}

TEST_F(Rentals, NumbersOutsideTheInputRangeAreRefused) {
  // The limits themselves are allowed: 1000000000.01 is refused, while one billion with either
  // sign is saved at the end of the test. The first case shows that both fields of a row are
  // reported. Exponent notation such as "-2e9" is read as a number, so the range message applies
  // and not the one for unreadable input.
  struct Case {
    Row row;
    std::string error;
  } cases[] = {
      {{"", "service", "", "x", "1e200", "", "1e200"},
       "Position 2: Menge muss zwischen -1'000'000'000 und 1'000'000'000 liegen.\n"
       "Position 2: Ansatz muss zwischen -1'000'000'000 und 1'000'000'000 liegen."},
      {{"", "service", "", "x", "1", "", "1000000000.01"}, "Position 2: Ansatz muss zwischen -1'000'000'000 und 1'000'000'000 liegen."},
      {{"", "service", "", "x", "-2e9", "", "1"}, "Position 2: Menge muss zwischen -1'000'000'000 und 1'000'000'000 liegen."},
  };
  for (auto& c : cases) {
    auto w = save("id=0&customer_id=1", {{"", "service", "", "ok", "1", "", "1"}, c.row});
    EXPECT_EQ(w.status, 422) << c.row.qty;
    EXPECT_EQ(form_fill::errorShown(w.body), c.error) << c.row.qty;
  }
  EXPECT_TRUE(data()->rentals.empty());
  auto edge = save("id=0&customer_id=1", {{"", "service", "", "x", "1'000'000'000", "", "-1000000000"}});
  EXPECT_EQ(edge.header("Location"), "/vermietungen/bearbeiten?id=3&ok=Vermietung+gespeichert.");
}

TEST_F(Rentals, AbsurdStoredNumbersNeverBreakAPage) {
  // older data or data from elsewhere may hold numbers no form accepts today
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    Rental r;
    r.id = d.NewID();
    r.customer_id = 1;
    // The first product exceeds the range of a double and becomes infinity, the second minus
    // infinity, and 1e308 × 10 infinity again. Adding infinity and minus infinity gives NaN, so
    // the totals have to cope with both.
    for (auto [qty, rate] : {std::pair{1e200, 1e200}, {1e300, -1e300}, {1e308, 10.0}}) {
      r.positions.push_back(testing_support::position("machine", 2, qty, rate)
                                .id(static_cast<int64_t>(r.positions.size()) + 1)
                                .on("2026-06-01"));
    }
    d.rentals.push_back(r);
    return {};
  }));
  for (const char* page : {"/", "/vermietungen", "/kunden/ansehen?id=1", "/vermietungen/bearbeiten?id=3",
                           "/rechnungen/neu?kunde=1", "/jahr?year=2026"}) {
    auto w = fx.get(page);
    EXPECT_EQ(w.status, 200) << page;
    // The closing tag shows that the page was written to its end and did not stop at a number it
    // could not format.
    EXPECT_NE(w.body.find("</html>"), std::string::npos) << page;
  }
}

TEST(LaborRate, SettingThenLatestLabourPosition) {
  Data d;
  EXPECT_EQ(pages::laborRate(d), 0);
  Rental r;
  // The latest date, 2026-09-01, has rate 0 and is passed over. Two positions share the next date,
  // 2026-05-01, and the one further down the list gives 58. The first pair spells out the type
  // that the others take on.
  for (auto [date, rate] : {std::pair{"2026-03-01", 55.0}, {"2026-05-01", 60.0}, {"2026-05-01", 58.0}, {"2026-09-01", 0.0}}) {
    r.positions.push_back(testing_support::position("labor", 0, 0, rate).on(date));
  }
  d.rentals.push_back(r);
  EXPECT_EQ(pages::laborRate(d), 58) << "the later one of equal dates wins; rate 0 does not count";
  // The setting goes before the positions, 70 instead of 58, and is understood even when it is
  // stored as a JSON string and not as a number.
  d.settings["labor_rate"] = "\"70\"";
  EXPECT_EQ(pages::laborRate(d), 70);
}
}  // namespace
