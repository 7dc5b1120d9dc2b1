// The settings page and its save, and the info page.
#include <gtest/gtest.h>

#include "store/format.h"
#include "store/money.h"
#include "pages/form_fill.h"
#include "pages/web_support.h"

namespace {
// Gives each test the data of the first run. raw() returns a setting as the JSON text in the
// store, so texts come with their quotes and numbers without. "<absent>" tells a missing key from
// one stored as an empty text, "\"\"".
struct Settings : ::testing::Test {
  WebFixture fx;
  void SetUp() override { fx.firstRun(); }
  std::string raw(const std::string& key) {
    auto d = fx.app->store->Get();
    auto it = d->settings.find(key);
    return it == d->settings.end() ? "<absent>" : it->second;
  }
};

TEST_F(Settings, SaveStoresTextsNumbersAndSwitches) {
  // The values are typed the way people write them: "1%27000%2C5" is 1'000,5 and is stored as
  // 1000.5, and the IBAN loses its blanks and gets capitals. A browser does not send an unticked
  // box, so bools=1 tells the handler that the switches were on the form and that a missing or
  // empty one means off.
  auto w = fx.post("/einstellungen",
                   "bools=1&company_name=+Hof+Ried+&zip=3454&city=Sumiswald&iban=ch44+3199+9123+0008+8901+2&payment_days=30&labor_rate=1%27000%2C5"
                   "&vat_rate=2%2C6&vat_no=CHE-123.456.788+MWST&website=&round5=&auto_bill_on_invoice=1");
  EXPECT_EQ(w.header("Location"), "/einstellungen?ok=Einstellungen+gespeichert.");
  EXPECT_EQ(raw("company_name"), "\"Hof Ried\"");
  EXPECT_EQ(raw("iban"), "\"CH4431999123000889012\"");
  EXPECT_EQ(raw("payment_days"), "30");
  EXPECT_EQ(raw("labor_rate"), "1000.5");
  EXPECT_EQ(raw("vat_rate"), "2.6");
  EXPECT_EQ(raw("vat_no"), "\"CHE-123.456.788\"") << "kept in one form, printed with one MWST";
  EXPECT_EQ(raw("website"), "\"\"");
  EXPECT_EQ(raw("round5"), "false");
  EXPECT_EQ(raw("auto_bill_on_invoice"), "true");
  EXPECT_EQ(raw("owner_name"), "\"Hans Muster\"") << "a field not on the form stays";

  // without "bools" the switches stay, even when a switch field is missing
  fx.post("/einstellungen", "round5=1&website=www.hof.ch&iban=");
  // round5=1 was posted, but without bools the switches are not read at all, so the value from the
  // first save remains.
  EXPECT_EQ(raw("round5"), "false");
  EXPECT_EQ(raw("auto_bill_on_invoice"), "true");
  EXPECT_EQ(raw("website"), "\"www.hof.ch\"");
  EXPECT_EQ(raw("iban"), "\"\"");
}

TEST_F(Settings, RefusedValuesComeBackAsTypedAndNothingIsStored) {
  auto before = *fx.app->store->Get();
  // The second IBAN is one character short, 20 instead of 21; the third has the right length but
  // the wrong check digits. 1e999 does not fit into a double and counts as no number, whereas 2e9
  // is one and fails on the range. The UID check digit follows from the weights 5, 4, 3, 2, 7, 6,
  // 5, 4: for 12345678 the sum is 168, 168 mod 11 = 3 and 11 − 3 = 8, so 788 is valid and 789 is
  // not.
  struct Case {
    std::string field;
    const char* error;
  } cases[] = {
      {"iban=DE89370400440532013000", "Die IBAN muss eine Schweizer IBAN mit 21 Zeichen sein (CH…)."},
      {"iban=CH44+3199+9123+0008+8901", "Die IBAN muss eine Schweizer IBAN mit 21 Zeichen sein (CH…)."},
      {"iban=CH45+3199+9123+0008+8901+2", "Die IBAN ist ungültig (Prüfziffer stimmt nicht)."},
      {"labor_rate=1e999", "Ansatz Mannstunden CHF: «1e999» ist keine gültige Zahl."},
      {"labor_rate=2e9", "Der Ansatz Mannstunden muss zwischen -1'000'000'000 und 1'000'000'000 liegen."},
      {"reminder_fee=zwanzig", "Mahngebühr CHF: «zwanzig» ist keine gültige Zahl."},
      {"vat_rate=abc", "MWST-Satz %: «abc» ist keine gültige Zahl."},
      {"vat_rate=81", "Der MWST-Satz muss zwischen 0 und 25 % liegen (heute 8.1 % oder 2.6 %)."},
      {"vat_rate=-1", "Der MWST-Satz muss zwischen 0 und 25 % liegen (heute 8.1 % oder 2.6 %)."},
      {"payment_days=400", "Die Zahlungsfrist muss eine ganze Zahl von 0 bis 365 Tagen sein."},
      {"payment_days=-5", "Die Zahlungsfrist muss eine ganze Zahl von 0 bis 365 Tagen sein."},
      {"payment_days=10.5", "Die Zahlungsfrist muss eine ganze Zahl von 0 bis 365 Tagen sein."},
      {"vat_no=CHE-123.456.789",
       "Die MWST-Nummer «CHE-123.456.789» ist keine gültige UID (CHE-123.456.789, die letzte Ziffer ist eine Prüfziffer)."},
      {"vat_no=123+MWST", "Die MWST-Nummer «123 MWST» ist keine gültige UID (CHE-123.456.789, die letzte Ziffer ist eine Prüfziffer)."},
  };
  for (auto& c : cases) {
    auto w = fx.post("/einstellungen", "company_name=Hof+Neu&website=www.neu.ch&" + c.field);
    EXPECT_EQ(w.status, 422) << c.field;
    EXPECT_EQ(form_fill::errorShown(w.body), c.error) << c.field;
    // the other changes of the same save stay in the form, the refused one as typed
    std::string again = form_fill::body(w.body, "/einstellungen");
    EXPECT_NE(again.find("company_name=Hof+Neu"), std::string::npos) << c.field;
    EXPECT_NE(again.find("website=www.neu.ch"), std::string::npos) << c.field;
    // Cuts the case down to its name and "=", for example "iban=", so this looks for the field in
    // the returned form, whatever its value.
    EXPECT_NE(again.find(c.field.substr(0, c.field.find('=') + 1)), std::string::npos) << c.field;
  }
  EXPECT_TRUE(*fx.app->store->Get() == before);
  // Prefix, dots, case and the place of MWST may vary; one spelling is stored, so other code has a
  // single form to deal with.
  for (const char* ok : {"vat_no=CHE123456788", "vat_no=che-123.456.788+mwst", "vat_no=MWST+CHE-123.456.788"}) {
    EXPECT_EQ(fx.post("/einstellungen", ok).header("Location"), "/einstellungen?ok=Einstellungen+gespeichert.") << ok;
    EXPECT_EQ(raw("vat_no"), "\"CHE-123.456.788\"") << ok;
  }
}

// Every mistake of the page at once, each field marked.
TEST_F(Settings, EveryMistakeAtOnceAndMarked) {
  // Messages and marks come in the same order, which is not the order of the posted fields. −5 is
  // a readable number, so it gets a message of its own and not the one for unreadable input.
  auto w = fx.post("/einstellungen", "payment_days=400&vat_rate=abc&reminder_fee=-5&vat_no=123&iban=DE89370400440532013000");
  EXPECT_EQ(w.status, 422);
  EXPECT_EQ(form_fill::errorShown(w.body),
            "MWST-Satz %: «abc» ist keine gültige Zahl.\n"
            "Die IBAN muss eine Schweizer IBAN mit 21 Zeichen sein (CH…).\n"
            "Die Mahngebühr darf nicht negativ sein.\n"
            "Die Zahlungsfrist muss eine ganze Zahl von 0 bis 365 Tagen sein.\n"
            "Die MWST-Nummer «123» ist keine gültige UID (CHE-123.456.789, die letzte Ziffer ist eine Prüfziffer).");
  EXPECT_EQ(form_fill::fieldsMarked(w.body), "vat_rate iban reminder_fee payment_days vat_no");
}

// A VAT-registered business that types only its number bills with the rate of the law; one that sets the
// rate to 0 beside a VAT number is asked once, and the second save (the form carries the answer) stores it.
TEST_F(Settings, AVatNumberWithARateOfZeroIsAskedOnce) {
  // The page offers 8.1 after the first run. Posting the VAT number without a rate must leave 8.1
  // in the store and must not raise the question about 0 %.
  EXPECT_NE(fx.get("/einstellungen").body.find("name=\"vat_rate\" value=\"8.1\""), std::string::npos);
  EXPECT_EQ(fx.post("/einstellungen", "vat_no=CHE-123.456.788").status, 303);
  EXPECT_EQ(raw("vat_rate"), "8.1");

  auto asked = fx.post("/einstellungen", "vat_no=CHE-123.456.788&vat_rate=0&company_name=Hof+Neu");
  EXPECT_EQ(asked.status, 422);
  EXPECT_TRUE(form_fill::errorShown(asked.body).starts_with("Mit MWST-Nummer, aber 0 % – stimmt das?"));
  EXPECT_EQ(form_fill::fieldsMarked(asked.body), "vat_rate");
  EXPECT_EQ(raw("vat_rate"), "8.1") << "nothing stored yet";
  // The returned form carries mwst_null_ok=1, so posting it again as it is counts as the answer.
  // The company name typed in the refused save travels along.
  std::string again = form_fill::body(asked.body, "/einstellungen");
  EXPECT_NE(again.find("mwst_null_ok=1"), std::string::npos);
  EXPECT_NE(again.find("company_name=Hof+Neu"), std::string::npos);
  EXPECT_EQ(fx.post("/einstellungen", again).status, 303);
  EXPECT_EQ(raw("vat_rate"), "0");
  // once saved so, a later save of the page asks no more
  EXPECT_EQ(fx.post("/einstellungen", "vat_no=CHE-123.456.788&vat_rate=0&website=www.hof.ch").status, 303);
  // without a VAT number, 0 needs no answer
  EXPECT_EQ(fx.post("/einstellungen", "vat_no=&vat_rate=0").status, 303);
}

TEST_F(Settings, ChangingTheVatLeavesEarlierInvoicesAsTheyWere) {
  // an invoice from before invoices kept their terms counts with the settings until they change
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    // This invoice is given no terms of its own, so its total depends on these settings until a
    // save changes them.
    d.settings["vat_rate"] = "7.7";
    d.settings["vat_no"] = "\"CHE-123.456.788\"";
    d.settings["round5"] = "true";
    Invoice inv;
    inv.id = d.NewID();
    inv.number = "2023-0001";
    inv.items.resize(1);
    inv.items[0].amount = 100;
    d.invoices.push_back(inv);
    return {};
  }));
  auto d = fx.app->store->Get();
  // 100 plus 7.7 % is 107.70, counted in hundredths as 10770. With the new rate of 8.1 it would be
  // 10810.
  EXPECT_EQ(money::invoiceTotals(*d, d->invoices[0]).total, 10770);
  EXPECT_EQ(fx.post("/einstellungen", "vat_rate=8.1").header("Location"), "/einstellungen?ok=Einstellungen+gespeichert.");
  // Fetched again, so that the total is worked out from the data after the save.
  d = fx.app->store->Get();
  EXPECT_EQ(money::invoiceTotals(*d, d->invoices[0]).total, 10770);
  // The save that changes the rate writes the old terms into the invoice. That is why its total
  // holds although the settings now say 8.1.
  ASSERT_TRUE(d->invoices[0].terms);
  EXPECT_EQ(d->invoices[0].terms->vat_rate, 7.7);
}

TEST_F(Settings, AnIbanNeedsTheSendersPostalCodeAndTown) {
  // The refused cases store nothing, so the first four all start from the data of the first run.
  // The first shows that those data alone do not suffice for an IBAN. In the third, postal code
  // and town are there, but both names are emptied. The last one builds on the fourth and removes
  // postal code and IBAN together, which is allowed.
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {"iban=CH4431999123000889012", false},
      {"zip=3454&city=&iban=CH4431999123000889012", false},
      {"company_name=&owner_name=&zip=3454&city=Sumiswald&iban=CH4431999123000889012", false},
      {"zip=3454&city=Sumiswald&iban=CH4431999123000889012", true},
      {"zip=&iban=", true},  // no IBAN, no payment part: nothing to check
  };
  for (auto& c : cases) {
    // A copy of the settings before the post, for the comparison when the save is refused.
    auto before = fx.app->store->Get()->settings;
    auto w = fx.post("/einstellungen", c.body);
    if (c.ok) {
      EXPECT_EQ(w.header("Location"), "/einstellungen?ok=Einstellungen+gespeichert.") << c.body;
    } else {
      EXPECT_EQ(form_fill::errorShown(w.body), "Für den QR-Zahlteil braucht es Name, PLZ und Ort des Absenders.") << c.body;
      EXPECT_EQ(fx.app->store->Get()->settings, before) << c.body;
    }
  }
}

TEST_F(Settings, PageShowsTheStoredValues) {
  // bools=1 without auto_bill_on_invoice switches that one off, so its box must come back
  // unticked. The IBAN is stored without blanks and shown in groups of four. The option text is a
  // sample date in the chosen format.
  fx.post("/einstellungen", "bools=1&zip=3000&city=Bern&iban=CH4431999123000889012&date_format=dd.mm.yy&round5=1");
  auto page = fx.get("/einstellungen");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("name=\"iban\" value=\"CH44 3199 9123 0008 8901 2\""), std::string::npos);
  EXPECT_NE(page.body.find("<option value=\"dd.mm.yy\" selected>16.09.26</option>"), std::string::npos);
  EXPECT_NE(page.body.find("name=\"round5\" value=\"1\" checked"), std::string::npos);
  EXPECT_EQ(page.body.find("name=\"auto_bill_on_invoice\" value=\"1\" checked"), std::string::npos);
  EXPECT_NE(page.body.find("noch nicht verbunden"), std::string::npos);
  EXPECT_NE(page.body.find("href=\"/einstellungen/logos\""), std::string::npos);
}

TEST_F(Settings, SavingThePageUnchangedChangesNothing) {
  struct Case {
    // For a missing, empty or unknown format the page preselects dd.mm.yyyy. Posting the page back
    // must not write that choice into the store: a missing setting stays missing and "quatsch"
    // stays "quatsch".
    const char* stored;  // raw JSON, or null for no such setting
    const char* selected;
  } cases[] = {{nullptr, "dd.mm.yyyy"},          {"\"\"", "dd.mm.yyyy"},        {"\"quatsch\"", "dd.mm.yyyy"},
               {"\"dd-mm-yyyy\"", "dd-mm-yyyy"}, {"\"yyyy-mm-dd\"", "yyyy-mm-dd"}, {"\"dd.mm.yy\"", "dd.mm.yy"},
               {"\"dd-mm-yy\"", "dd-mm-yy"}};
  // texts the first run did not store (website, VAT number) are stored empty by the first save
  fx.post("/einstellungen", form_fill::body(fx.get("/einstellungen").body, "/einstellungen"));
  for (auto& c : cases) {
    ASSERT_TRUE(fx.app->store->Update([&](Data& d) -> Status {
      if (c.stored) d.settings["date_format"] = c.stored;
      else d.settings.erase("date_format");
      // Three decimals, so a page that rounds the rate to two would change it on the way back.
      d.settings["labor_rate"] = "62.125";
      d.settings["vat_rate"] = "8.1";
      return {};
    }));
    // Taken after the update and before the page is posted, so a difference at the end can come
    // only from the save.
    auto before = fx.app->store->Get()->settings;
    auto page = fx.get("/einstellungen");
    EXPECT_NE(page.body.find(std::string("<option value=\"") + c.selected + "\" selected>"), std::string::npos)
        << (c.stored ? c.stored : "none");
    auto w = fx.post("/einstellungen", form_fill::body(page.body, "/einstellungen"));
    EXPECT_EQ(w.header("Location"), "/einstellungen?ok=Einstellungen+gespeichert.");
    EXPECT_EQ(fx.app->store->Get()->settings, before) << (c.stored ? c.stored : "none");
  }
}

TEST(Info, WorksWithAndWithoutData) {
  // This fixture does not go through firstRun(), so the page has to work without the data that
  // step creates. The second one does, and must then show the folder the data lie in.
  WebFixture fx(true, false);
  auto w = fx.get("/info");
  ASSERT_EQ(w.status, 200);
  EXPECT_NE(w.body.find("<title>Über Tarvolin"), std::string::npos);
  EXPECT_NE(w.body.find("Version</th><td>3.8.1"), std::string::npos);
  EXPECT_EQ(w.body.find("Daten übernommen aus"), std::string::npos);
  WebFixture withData;
  withData.firstRun();
  EXPECT_NE(withData.get("/info").body.find(withData.dir.path().string()), std::string::npos);
}
}  // namespace

namespace {
TEST_F(Settings, MainProgramNeedsTheConfirmationWord) {
  // An address and a key for the phone reports are stored first, so that the page shows its
  // "eigener Server" badge.
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    d.settings["rapport_url"] = "\"https://r.example\"";
    d.settings["rapport_key"] = "\"k\"";
    return {};
  }));
  auto page = fx.get("/einstellungen");
  EXPECT_NE(page.body.find("id=\"hauptprogramm\""), std::string::npos);
  EXPECT_NE(page.body.find("Testversion Tarvolin 3"), std::string::npos);
  EXPECT_NE(page.body.find("Handy-Rapporte: <span class=\"badge\">eigener Server</span>"), std::string::npos);

  // The word has to be in capitals, but blanks around it are ignored, as the second post shows. A
  // wrong word changes nothing.
  EXPECT_EQ(fx.post("/einstellungen/hauptprogramm", "an=1&bestaetigung=umsteigen").header("Location"),
            "/einstellungen?fehler=Zur+Best%C3%A4tigung+bitte+UMSTEIGEN+eintippen.");
  // The switch is kept in the local configuration in the data folder and not among the settings of
  // the store, so the test loads it from there after each step.
  EXPECT_FALSE(loadLocal(fx.dir.path()).MainProgram);
  EXPECT_EQ(fx.post("/einstellungen/hauptprogramm", "an=1&bestaetigung=+UMSTEIGEN+").header("Location"),
            "/einstellungen?ok=Tarvolin+3+ist+jetzt+dein+Hauptprogramm.+Tarvolin+2+bitte+nicht+mehr+verwenden.");
  // Kept until the end of the test, to compare the date after switching off with the one set here.
  LocalConfig c = loadLocal(fx.dir.path());
  EXPECT_TRUE(c.MainProgram);
  EXPECT_FALSE(c.MainSince.empty());
  EXPECT_EQ(fx.get("/").body.find("Testversion Tarvolin 3"), std::string::npos);
  // Going back to the test version needs no confirmation word.
  EXPECT_EQ(fx.post("/einstellungen/hauptprogramm", "an=0").header("Location"),
            "/einstellungen?ok=Tarvolin+3+ist+wieder+Testversion.");
  EXPECT_FALSE(loadLocal(fx.dir.path()).MainProgram);
  EXPECT_EQ(loadLocal(fx.dir.path()).MainSince, c.MainSince) << "switching off keeps the date";
}
}  // namespace
