// The settings page and its save, and the info page.
#include <gtest/gtest.h>

#include "store/format.h"
#include "pages/form_fill.h"
#include "pages/web_support.h"

namespace {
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
  auto w = fx.post("/einstellungen",
                   "bools=1&company_name=+Hof+Ried+&zip=3454&city=Sumiswald&iban=ch44+3199+9123+0008+8901+2&payment_days=30&labor_rate=1%27000%2C5"
                   "&vat_rate=abc&website=&round5=&auto_bill_on_invoice=1");
  EXPECT_EQ(w.header("Location"), "/einstellungen?ok=Einstellungen+gespeichert.");
  EXPECT_EQ(raw("company_name"), "\"Hof Ried\"");
  EXPECT_EQ(raw("iban"), "\"CH4431999123000889012\"");
  EXPECT_EQ(raw("payment_days"), "30");
  EXPECT_EQ(raw("labor_rate"), "1000.5");
  EXPECT_EQ(raw("vat_rate"), "0");
  EXPECT_EQ(raw("website"), "\"\"");
  EXPECT_EQ(raw("round5"), "false");
  EXPECT_EQ(raw("auto_bill_on_invoice"), "true");
  EXPECT_EQ(raw("owner_name"), "\"Hans Muster\"") << "a field not on the form stays";

  // without "bools" the switches stay, even when a switch field is missing
  fx.post("/einstellungen", "round5=1&website=www.hof.ch&iban=");
  EXPECT_EQ(raw("round5"), "false");
  EXPECT_EQ(raw("auto_bill_on_invoice"), "true");
  EXPECT_EQ(raw("website"), "\"www.hof.ch\"");
  EXPECT_EQ(raw("iban"), "\"\"");
}

TEST_F(Settings, IbanChecks) {
  auto before = *fx.app->store->Get();
  struct Case {
    const char* iban;
    const char* location;
  } cases[] = {
      {"DE89370400440532013000",
       "/einstellungen?fehler=Die+IBAN+muss+eine+Schweizer+IBAN+mit+21+Zeichen+sein+%28CH%E2%80%A6%29."},
      {"CH44 3199 9123 0008 8901", "/einstellungen?fehler=Die+IBAN+muss+eine+Schweizer+IBAN+mit+21+Zeichen+sein+%28CH%E2%80%A6%29."},
      {"CH45 3199 9123 0008 8901 2", "/einstellungen?fehler=Die+IBAN+ist+ung%C3%BCltig+%28Pr%C3%BCfziffer+stimmt+nicht%29."},
  };
  for (auto& c : cases)
    EXPECT_EQ(fx.post("/einstellungen", std::string("company_name=X&iban=") + fmtx::urlq(c.iban)).header("Location"), c.location)
        << c.iban;
  EXPECT_TRUE(*fx.app->store->Get() == before);
  EXPECT_EQ(fx.post("/einstellungen", "company_name=X&labor_rate=1e300").header("Location"),
            "/einstellungen?fehler=" + fmtx::urlq("Der Ansatz Mannstunden muss zwischen -1'000'000'000 und 1'000'000'000 liegen."));
  EXPECT_TRUE(*fx.app->store->Get() == before);
}

TEST_F(Settings, AnIbanNeedsTheSendersPostalCodeAndTown) {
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
    auto before = fx.app->store->Get()->settings;
    auto w = fx.post("/einstellungen", c.body);
    EXPECT_EQ(w.header("Location"), c.ok ? "/einstellungen?ok=Einstellungen+gespeichert."
                                         : "/einstellungen?fehler=F%C3%BCr+den+QR-Zahlteil+braucht+es+Name%2C+PLZ+und+Ort+des+Absenders.")
        << c.body;
    if (!c.ok) {
      EXPECT_EQ(fx.app->store->Get()->settings, before) << c.body;
    }
  }
}

TEST_F(Settings, PageShowsTheStoredValues) {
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
      d.settings["labor_rate"] = "62.125";
      d.settings["vat_rate"] = "8.1";
      return {};
    }));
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
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    d.settings["rapport_url"] = "\"https://r.example\"";
    d.settings["rapport_key"] = "\"k\"";
    return {};
  }));
  auto page = fx.get("/einstellungen");
  EXPECT_NE(page.body.find("id=\"hauptprogramm\""), std::string::npos);
  EXPECT_NE(page.body.find("Testversion Tarvolin 3"), std::string::npos);
  EXPECT_NE(page.body.find("Handy-Rapporte: <span class=\"badge\">eigener Server</span>"), std::string::npos);

  EXPECT_EQ(fx.post("/einstellungen/hauptprogramm", "an=1&bestaetigung=umsteigen").header("Location"),
            "/einstellungen?fehler=Zur+Best%C3%A4tigung+bitte+UMSTEIGEN+eintippen.");
  EXPECT_FALSE(loadLocal(fx.dir.path()).Hauptprogramm);
  EXPECT_EQ(fx.post("/einstellungen/hauptprogramm", "an=1&bestaetigung=+UMSTEIGEN+").header("Location"),
            "/einstellungen?ok=Tarvolin+3+ist+jetzt+dein+Hauptprogramm.+Tarvolin+2+bitte+nicht+mehr+verwenden.");
  LocalConfig c = loadLocal(fx.dir.path());
  EXPECT_TRUE(c.Hauptprogramm);
  EXPECT_FALSE(c.SeitWann.empty());
  EXPECT_EQ(fx.get("/").body.find("Testversion Tarvolin 3"), std::string::npos);
  EXPECT_EQ(fx.post("/einstellungen/hauptprogramm", "an=0").header("Location"),
            "/einstellungen?ok=Tarvolin+3+ist+wieder+Testversion.");
  EXPECT_FALSE(loadLocal(fx.dir.path()).Hauptprogramm);
  EXPECT_EQ(loadLocal(fx.dir.path()).SeitWann, c.SeitWann) << "switching off keeps the date";
}
}  // namespace
