// Machines and the tariff catalogue through their handlers.
#include <gtest/gtest.h>

#include "pages/machines.h"
#include "pages/form_fill.h"
#include "pages/web_support.h"
#include "support/builders.h"

namespace {
struct Machines : ::testing::Test {
  WebFixture fx;
  void SetUp() override { fx.firstRun(); }
  std::shared_ptr<const Data> data() { return fx.app->store->Get(); }
  void edit(const std::function<void(Data&)>& f) {
    ASSERT_TRUE(fx.app->store->Update([&](Data& d) -> Status {
      f(d);
      return {};
    }));
  }
  static Machine machine(int64_t id, std::string name, std::string category, bool active) {
    Machine m;
    m.id = id;
    m.name = std::move(name);
    m.category = std::move(category);
    m.active = active;
    return m;
  }
  static size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
  }
};

TEST_F(Machines, SaveReadsTheFormAndChecksTheName) {
  auto blank = fx.post("/maschinen/bearbeiten", "id=0&name=+++&rate=85");
  EXPECT_EQ(blank.status, 422);
  EXPECT_EQ(form_fill::errorShown(blank.body), "Bitte eine Bezeichnung eintragen.");
  EXPECT_NE(blank.body.find("name=\"rate\" value=\"85\""), std::string::npos) << "the form keeps what was typed";
  EXPECT_TRUE(data()->machines.empty());

  auto ok = fx.post("/maschinen/bearbeiten",
                    "id=0&name=+Pflug+&category=Boden&unit=ha&rate=85.50&min_rent=1%27200&fat_rate=&fat_ref=+X+&active=1");
  EXPECT_EQ(ok.header("Location"), "/maschinen?ok=Maschine+gespeichert.");
  ASSERT_EQ(data()->machines.size(), 1u);
  const Machine& m = data()->machines[0];
  EXPECT_EQ(m.name, "Pflug");
  EXPECT_EQ(m.fat_ref, "X");
  EXPECT_EQ(m.unit, "ha");
  EXPECT_DOUBLE_EQ(m.rate, 85.5);
  EXPECT_DOUBLE_EQ(m.min_rent, 1200);
  EXPECT_DOUBLE_EQ(m.fat_rate, 0);
  EXPECT_TRUE(m.active);

  // a number that cannot be read is refused, with the field named and everything typed kept
  edit([](Data& d) { d.machines[0].qr_token = "abc"; });
  for (auto [field, message] : {std::pair{"rate=neunzig&min_rent=50", "Tarif CHF pro Einheit: «neunzig» ist keine gültige Zahl."},
                                {"rate=85.5&min_rent=50%E2%80%93", "Mindestmiete CHF: «50–» ist keine gültige Zahl."},
                                {"rate=85.5&fat_rate=1%2C2%2C3", "FAT-/Agroscope-Tarif CHF: «1,2,3» ist keine gültige Zahl."}}) {
    auto bad = fx.post("/maschinen/bearbeiten", std::string("id=1&name=Egge&") + field);
    EXPECT_EQ(bad.status, 422) << field;
    EXPECT_EQ(form_fill::errorShown(bad.body), message);
    EXPECT_NE(bad.body.find("name=\"name\" value=\"Egge\""), std::string::npos);
    EXPECT_EQ(data()->machines[0].name, "Pflug") << "nothing stored";
    EXPECT_DOUBLE_EQ(data()->machines[0].min_rent, 1200);
  }
  // every mistake at once, each field marked
  auto all = fx.post("/maschinen/bearbeiten", "id=1&name=&rate=neunzig&min_rent=2e9&vat=halb");
  EXPECT_EQ(form_fill::errorShown(all.body), "Tarif CHF pro Einheit: «neunzig» ist keine gültige Zahl.\n"
                                             "Bitte eine Bezeichnung eintragen.\n"
                                             "Die Mindestmiete muss zwischen -1'000'000'000 und 1'000'000'000 liegen.\n"
                                             "Die MWST-Klasse «halb» gibt es nicht (normal, reduziert oder befreit).");
  EXPECT_EQ(form_fill::fieldsMarked(all.body), "rate name min_rent vat");
  // No check box: inactive; the QR identifier is left alone.
  fx.post("/maschinen/bearbeiten", "id=1&name=Pflug&rate=85.5&min_rent=1.250,50&qr_token=zzz");
  EXPECT_FALSE(data()->machines[0].active);
  EXPECT_DOUBLE_EQ(data()->machines[0].min_rent, 1250.5);
  // whole francs as the Swiss write them
  fx.post("/maschinen/bearbeiten", "id=1&name=Pflug&rate=85.5&min_rent=50.%E2%80%93");
  EXPECT_DOUBLE_EQ(data()->machines[0].min_rent, 50);
  EXPECT_EQ(data()->machines[0].qr_token, "abc");

  auto gone = fx.post("/maschinen/bearbeiten", "id=99&name=X");
  EXPECT_EQ(form_fill::errorShown(gone.body), "Maschine nicht gefunden.");
}

TEST_F(Machines, SavingTheFormUnchangedKeepsTheNumbersAndOutOfRangeOnesAreRefused) {
  edit([](Data& d) {
    Machine m = machine(1, "Presse", "Ernte", true);
    m.rate = 1.005;
    m.min_rent = 0.3333;
    m.fat_rate = 2.125;
    d.machines.push_back(m);
  });
  auto page = fx.get("/maschinen/bearbeiten?id=1");
  EXPECT_NE(page.body.find("name=\"rate\" value=\"1.005\""), std::string::npos);
  auto w = fx.post("/maschinen/bearbeiten", form_fill::body(page.body, "/maschinen/bearbeiten"));
  EXPECT_EQ(w.header("Location"), "/maschinen?ok=Maschine+gespeichert.");
  EXPECT_EQ(data()->machines[0].rate, 1.005);
  EXPECT_EQ(data()->machines[0].min_rent, 0.3333);
  EXPECT_EQ(data()->machines[0].fat_rate, 2.125);

  auto before = *data();
  struct Case {
    const char* field;
    const char* what;
  } cases[] = {{"rate=1e200", "Der Tarif"}, {"min_rent=-1000000001", "Die Mindestmiete"}, {"fat_rate=2e9", "Der FAT-Tarif"}};
  for (auto& c : cases) {
    auto bad = fx.post("/maschinen/bearbeiten", std::string("id=1&name=Presse&") + c.field);
    EXPECT_EQ(form_fill::errorShown(bad.body), std::string(c.what) + " muss zwischen -1'000'000'000 und 1'000'000'000 liegen.")
        << c.field;
  }
  auto fat = fx.post("/fat/hinterlegen", "machine_id=1&rate=1e999&q=x");
  EXPECT_NE(fat.header("Location").find("fehler=FAT-Tarif%3A+%C2%AB1e999%C2%BB+ist+keine"), std::string::npos)
      << "beyond what a number holds";
  auto fat2 = fx.post("/fat/hinterlegen", "machine_id=1&rate=2e9&q=x");
  EXPECT_NE(fat2.header("Location").find("fehler=Der+Tarif+muss+zwischen"), std::string::npos);
  EXPECT_TRUE(*data() == before);
}

TEST_F(Machines, FormPresetsANewMachineAndShowsAStoredOne) {
  auto fresh = fx.get("/maschinen/bearbeiten");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_NE(fresh.body.find("<title>Neue Maschine"), std::string::npos);
  EXPECT_NE(fresh.body.find("name=\"unit\" value=\"h\""), std::string::npos);
  EXPECT_NE(fresh.body.find("name=\"active\" value=\"1\" checked"), std::string::npos);
  EXPECT_NE(fresh.body.find("<option value=\"m³\">"), std::string::npos);
  EXPECT_EQ(fresh.body.find("Maschine löschen"), std::string::npos);

  edit([](Data& d) {
    auto m = machine(5, "Mulcher", "Pflege", true);
    m.rate = 120;
    m.qr_token = "k1";
    d.machines.push_back(m);
  });
  auto page = fx.get("/maschinen/bearbeiten?id=5");
  EXPECT_NE(page.body.find("name=\"rate\" value=\"120\""), std::string::npos);
  EXPECT_NE(page.body.find("name=\"min_rent\" value=\"\""), std::string::npos);
  EXPECT_NE(page.body.find("QR-Code vorhanden – die Kennung bleibt unverändert"), std::string::npos);
  EXPECT_NE(page.body.find("Maschine löschen? Wird sie in Vermietungen verwendet, wird sie nur deaktiviert."),
            std::string::npos);
  EXPECT_EQ(fx.get("/maschinen/bearbeiten?id=6").status, 404);
}

TEST_F(Machines, ListOrderAndColumns) {
  edit([](Data& d) {
    d.machines.push_back(machine(1, "Zetter", "Heu", false));
    d.machines.push_back(machine(2, "Pflug", "Boden", true));
    d.machines.push_back(machine(3, "Egge", "Boden", true));
    d.machines.push_back(machine(4, "Ballenpresse", "Heu", true));
    d.machines.push_back(machine(5, "Anhänger", "", false));
    d.machines.push_back(machine(6, "egge", "Boden", true));
    d.machines[1].min_rent = 150;
    d.machines[1].qr_token = "t";
  });
  auto w = fx.get("/maschinen");
  ASSERT_EQ(w.status, 200);
  std::vector<std::string> order{"Egge", "Pflug", "egge", "Ballenpresse", "Anhänger", "Zetter"};
  size_t at = 0;
  for (auto& name : order) {
    auto p = w.body.find(">" + name + "</a>", at);
    ASSERT_NE(p, std::string::npos) << name;
    at = p;
  }
  EXPECT_NE(w.body.find("6 Maschinen und Geräte"), std::string::npos);
  EXPECT_NE(w.body.find("150.00"), std::string::npos);
  EXPECT_EQ(count(w.body, ">QR-Code</span>"), 1u);
  EXPECT_EQ(count(w.body, "class=\"dim\""), 2u);

  auto active = pages::activeMachines(*data());
  std::vector<std::string> names;
  for (auto* m : active) names.push_back(m->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Ballenpresse", "Egge", "Pflug", "egge"}));
}

TEST_F(Machines, DeleteRemovesOrOnlyDeactivates) {
  edit([](Data& d) {
    for (int64_t id = 1; id <= 5; ++id) d.machines.push_back(machine(id, "M" + std::to_string(id), "", true));
    d.machines[2].qr_token = "q";  // 3: QR identifier
    Rental r;
    r.id = 10;
    r.positions.push_back(testing_support::position("labor", 1, 0, 0));  // stale id on a labour position still counts
    d.rentals.push_back(r);
    Invoice inv;
    inv.id = 11;
    InvoiceItem it;
    it.machine_id = 2;
    inv.items.push_back(it);
    d.invoices.push_back(inv);
    Offer o;
    o.id = 12;
    o.positions.push_back(testing_support::position("", 4, 0, 0));  // offers are not looked at
    d.offers.push_back(o);
  });
  const std::string kept = "/maschinen?ok=Die+Maschine+wird+verwendet+oder+hat+einen+QR-Code";
  struct Case {
    int64_t id;
    bool removed;
  } cases[] = {{1, false}, {2, false}, {3, false}, {4, true}, {5, true}};
  for (auto& c : cases) {
    auto w = fx.post("/maschinen/loeschen", "id=" + std::to_string(c.id));
    const Machine* m = data()->Machine(c.id);
    if (c.removed) {
      EXPECT_EQ(w.header("Location"), "/maschinen?ok=Maschine+gel%C3%B6scht.") << c.id;
      EXPECT_EQ(m, nullptr) << c.id;
    } else {
      EXPECT_EQ(w.header("Location").rfind(kept, 0), 0u) << c.id << " " << w.header("Location");
      ASSERT_NE(m, nullptr);
      EXPECT_FALSE(m->active);
    }
  }
  EXPECT_EQ(data()->Machine(3)->qr_token, "q");
  EXPECT_EQ(data()->offers[0].positions[0].machine_id, 4);
  auto gone = fx.post("/maschinen/loeschen", "id=4");
  EXPECT_EQ(gone.header("Location"), "/maschinen?fehler=Maschine+nicht+gefunden.");
}

struct Catalogue : Machines {
  void fill(int n) {
    edit([n](Data& d) {
      d.fat_source = "Agroscope 2025";
      d.fat_catalog.push_back({R"({"category":"Bodenbearbeitung","code":"B12","name":"Pflug 3-scharig",)"
                               R"("performance":"1 ha/h","purchase_price":32000,"rate_125":95.5,"rate_75":0,"rate_hour":70})"});
      d.fat_catalog.push_back({R"({"category":"Ernte","code":"E1","name":"Mähwerk","rate_hour":45.25})"});
      for (int i = 2; i < n; ++i)
        d.fat_catalog.push_back({R"({"category":"Diverses","code":"D)" + std::to_string(i) + R"(","name":"Gerät"})"});
      d.machines.push_back(machine(1, "Pflug", "", true));
      d.machines.push_back(machine(2, "Alt", "", false));
    });
  }
};

TEST_F(Catalogue, SearchAndTheHundredRowRule) {
  auto empty = fx.get("/fat");
  EXPECT_NE(empty.body.find("Noch kein FAT-/Agroscope-Katalog vorhanden."), std::string::npos);

  fill(250);
  auto all = fx.get("/fat");
  EXPECT_NE(all.body.find("Quelle: Agroscope 2025 (250 Einträge)"), std::string::npos);
  EXPECT_NE(all.body.find("Die ersten 100 von 250 Einträgen – oben suchen, um alle zu durchsuchen."),
            std::string::npos);
  EXPECT_EQ(count(all.body, "action=\"/fat/hinterlegen\""), 100u);

  auto pflug = fx.get("/fat?q=+PFLUG+");
  EXPECT_NE(pflug.body.find("1 Treffer"), std::string::npos);
  EXPECT_NE(pflug.body.find("<td>Pflug 3-scharig</td>"), std::string::npos);
  EXPECT_NE(pflug.body.find("<td class=\"num\">32000</td><td class=\"num\">95.5</td><td class=\"num\"></td>"),
            std::string::npos);
  EXPECT_NE(pflug.body.find("name=\"rate\" value=\"95.5\""), std::string::npos);
  EXPECT_NE(pflug.body.find("name=\"ref\" value=\"B12 Pflug 3-scharig\""), std::string::npos);
  EXPECT_NE(pflug.body.find("name=\"q\" value=\" PFLUG \""), std::string::npos);
  // Only active machines are offered.
  EXPECT_NE(pflug.body.find("<option value=\"1\">Pflug</option>"), std::string::npos);
  EXPECT_EQ(pflug.body.find(">Alt</option>"), std::string::npos);

  auto mäh = fx.get("/fat?q=ernte");  // category matches; hourly rate fills in without a 125 % value
  EXPECT_NE(mäh.body.find("name=\"rate\" value=\"45.25\""), std::string::npos);
  auto d = fx.get("/fat?q=d");  // all matches are shown, not only 100 (Bodenbearbeitung and the 247 D-entries)
  EXPECT_NE(d.body.find("249 Treffer"), std::string::npos);
  EXPECT_EQ(count(d.body, "action=\"/fat/hinterlegen\""), 249u);
}

TEST_F(Catalogue, CopyARateOntoAMachine) {
  fill(3);
  auto none = fx.post("/fat/hinterlegen", "q=pf+lug&machine_id=&rate=95.5");
  EXPECT_EQ(none.header("Location"), "/fat?q=pf+lug&fehler=Bitte+eine+Maschine+w%C3%A4hlen.");

  auto only = fx.post("/fat/hinterlegen", "q=pflug&ref=+B12+Pflug+&machine_id=1&rate=95.5");
  EXPECT_EQ(only.header("Location"),
            "/fat?q=pflug&ok=FAT-Tarif+CHF+95.50+bei+%C2%ABPflug%C2%BB+hinterlegt.");
  EXPECT_DOUBLE_EQ(data()->Machine(1)->fat_rate, 95.5);
  EXPECT_EQ(data()->Machine(1)->fat_ref, "B12 Pflug");
  EXPECT_DOUBLE_EQ(data()->Machine(1)->rate, 0);

  fx.post("/fat/hinterlegen", "q=&ref=E1&machine_id=1&rate=1%27045&also_rate=1");
  EXPECT_DOUBLE_EQ(data()->Machine(1)->fat_rate, 1045);
  EXPECT_DOUBLE_EQ(data()->Machine(1)->rate, 1045);

  auto gone = fx.post("/fat/hinterlegen", "q=x&machine_id=9&rate=1");
  EXPECT_EQ(gone.header("Location"), "/fat?q=x&fehler=Maschine+nicht+gefunden.");
}
}  // namespace
