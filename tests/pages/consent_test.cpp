// The consent gate, the consent save and the first-run save.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "store/format.h"
#include "pages/web_support.h"

using testing_support::readAll;

namespace {
TEST(Consent, GateBeforeAcceptance) {
  WebFixture fx(false);
  auto w = fx.get("/kunden?x=1");
  EXPECT_EQ(w.status, 303);
  EXPECT_EQ(w.header("Location"), "/zustimmung?weiter=%2fkunden%3fx%3d1");
  auto post = fx.post("/kunden/bearbeiten", "name=x");
  EXPECT_EQ(post.status, 403);
  EXPECT_EQ(post.body, "Bitte zuerst AGB und Datenschutz akzeptieren.");
  EXPECT_EQ(fx.get("/static/app.css").status, 200);
  EXPECT_EQ(fx.get("/api/ping").status, 200);
  EXPECT_EQ(fx.get("/agb").status, 200);
  EXPECT_EQ(fx.get("/willkommen").status, 303);
  auto page = fx.get("/zustimmung?weiter=%2Fkunden%3Fx%3D1");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<h1>Willkommen bei Tarvolin</h1>"), std::string::npos);
  EXPECT_NE(page.body.find("name=\"weiter\" value=\"/kunden?x=1\""), std::string::npos);
  EXPECT_NE(page.body.find("Fassung 2026-10-20.4"), std::string::npos);
  EXPECT_NE(page.body.find("Das Wichtigste in Kürze"), std::string::npos);
}

TEST(Consent, SaveNeedsBothBoxesAndGoesOnLocally) {
  WebFixture fx(false);
  auto missing = fx.post("/zustimmung", "weiter=%2Fkunden&agb=1");
  EXPECT_EQ(missing.header("Location"),
            "/zustimmung?weiter=%2Fkunden&fehler=Bitte+beide+H%C3%A4kchen+setzen%3A+AGB+akzeptieren+und+"
            "Datenschutzerkl%C3%A4rung+gelesen.");
  EXPECT_EQ(loadLocal(fx.dir.path()).TermsVersion, "");
  auto foreign = fx.send("POST", "/zustimmung", "agb=1&ds=1", {});
  EXPECT_EQ(foreign.status, 403);

  struct Case {
    const char* weiter;
    const char* target;
  } cases[] = {{"%2Fkunden%3Fx%3D1", "/kunden?x=1"}, {"%2F%2Fevil.example", "/"}, {"https%3A%2F%2Fevil.example", "/"}};
  for (auto& c : cases) {
    auto ok = fx.post("/zustimmung", std::string("agb=1&ds=1&weiter=") + c.weiter);
    EXPECT_EQ(ok.status, 303);
    EXPECT_EQ(ok.header("Location"), c.target);
  }
  auto cfg = loadLocal(fx.dir.path());
  EXPECT_EQ(cfg.TermsVersion, "2026-10-20.4");
  EXPECT_FALSE(cfg.TermsAcceptedAt.empty());
  EXPECT_EQ(fx.get("/willkommen").status, 200);
}

TEST(Consent, OlderAcceptedVersionShowsTheNewVersionHeading) {
  WebFixture fx(false);
  LocalConfig c;
  c.TermsVersion = "2025-01-01.1";
  ASSERT_TRUE(saveLocal(fx.dir.path(), c));
  EXPECT_EQ(fx.get("/").status, 303);
  auto page = fx.get("/zustimmung");
  EXPECT_NE(page.body.find("Neue Fassung der AGB und Datenschutzerklärung"), std::string::npos);
}

TEST(Consent, LegalTextsAreFilled) {
  WebFixture fx;
  for (auto path : {"/agb", "/datenschutz"}) {
    auto w = fx.get(path);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body.find("{{"), std::string::npos) << path;
    EXPECT_NE(w.body.find("Fassung 2026-10-20.4"), std::string::npos) << path;
    EXPECT_NE(w.body.find(TARVOLIN_PUBLISHER_EMAIL_TEST), std::string::npos) << path;
    EXPECT_NE(w.body.find("← Über Tarvolin"), std::string::npos);
  }
}

TEST(FirstRun, Cases) {
  struct Case {
    const char* body;
    const char* error;  // empty: success
  } cases[] = {
      {"owner_name=++&company_name=", "Bitte deinen Namen oder den Namen deines Betriebs eintragen."},
      {"company_name=Hof&iban=CH44319991230008890121",
       "Die IBAN muss eine Schweizer IBAN mit 21 Zeichen sein (CH…). Du kannst sie auch später eintragen."},
      {"company_name=Hof&iban=DE44319991230008890", "Die IBAN muss eine Schweizer IBAN mit 21 Zeichen sein (CH…). Du kannst sie auch später eintragen."},
      {"company_name=Hof&iban=CH4431999123000889013", "Die IBAN ist ungültig (Prüfziffer stimmt nicht)."},
      {"company_name=Hof", ""},
      {"owner_name=Hans&iban=ch44+3199+9123+0008+8901+2", "Für den QR-Zahlteil braucht es Name, PLZ und Ort des Absenders."},
      {"owner_name=Hans&zip=3454&city=+&iban=ch44+3199+9123+0008+8901+2",
       "Für den QR-Zahlteil braucht es Name, PLZ und Ort des Absenders."},
      {"owner_name=Hans&zip=3454&city=Sumiswald&iban=ch44+3199+9123+0008+8901+2", ""},
  };
  for (auto& c : cases) {
    WebFixture fx;
    auto w = fx.post("/willkommen", c.body);
    EXPECT_EQ(w.status, 303);
    std::string loc = w.header("Location");
    if (*c.error) {
      EXPECT_TRUE(loc.starts_with("/willkommen?")) << loc;
      EXPECT_NE(loc.find(fmtx::urlq(c.error)), std::string::npos) << loc;
      EXPECT_EQ(fx.app->store->Get(), nullptr);
    } else {
      EXPECT_EQ(loc, "/?ok=Willkommen+bei+Tarvolin%21+Als+N%C3%A4chstes%3A+Maschinen+und+Kunden+erfassen.+Dein+Logo+"
                     "kannst+du+unter+Einstellungen+%E2%86%92+Logos+hochladen.");
      ASSERT_NE(fx.app->store->Get(), nullptr);
    }
  }
}

TEST(FirstRun, ARefusedFormComesBackFilledIn) {
  WebFixture fx;
  auto w = fx.post("/willkommen", "owner_name=Hans+%3CMuster%3E&zip=3454&city=&iban=CH44+3199+9123+0008+8901+2");
  std::string loc = w.header("Location");
  EXPECT_EQ(loc, "/willkommen?owner_name=Hans+%3CMuster%3E&zip=3454&iban=CH44+3199+9123+0008+8901+2&fehler=" +
                     fmtx::urlq("Für den QR-Zahlteil braucht es Name, PLZ und Ort des Absenders."));
  auto page = fx.get(loc);
  for (const char* field : {"name=\"owner_name\" value=\"Hans &lt;Muster&gt;\"", "name=\"zip\" value=\"3454\"",
                            "name=\"city\" value=\"\"", "name=\"iban\" value=\"CH44 3199 9123 0008 8901 2\""})
    EXPECT_NE(page.body.find(field), std::string::npos) << field;
}

TEST(FirstRun, DataFileHoldsTheInitialSettings) {
  WebFixture fx;
  auto w = fx.post("/willkommen",
                   "owner_name=+Hans+Muster+&company_name=Hof+Sonnegg&street=Dorfstrasse&house_no=4&zip=3454&city=Sumiswald"
                   "&phone=&email=hans%40example.ch&iban=CH44+3199+9123+0008+8901+2");
  ASSERT_EQ(w.status, 303);
  auto d = fx.app->store->Get();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Setting("owner_name"), "Hans Muster");
  EXPECT_EQ(d->Setting("iban"), "CH4431999123000889012");
  EXPECT_EQ(d->settings.at("payment_days"), "30");
  EXPECT_EQ(d->settings.at("vat_rate"), "8.1") << "the rate of the law; without a VAT number no VAT is billed";
  EXPECT_EQ(d->settings.at("labor_rate"), "0");
  EXPECT_EQ(d->settings.at("round5"), "true");
  EXPECT_EQ(d->settings.at("auto_bill_on_invoice"), "true");
  EXPECT_EQ(d->Setting("date_format"), "dd.mm.yyyy");
  EXPECT_EQ(d->Setting("invoice_footer"), "Vielen Dank für Ihren Auftrag.");
  EXPECT_EQ(d->Setting("offer_footer"), "Wir freuen uns auf Ihren Auftrag.");
  EXPECT_EQ(d->settings.at("phone"), "\"\"");
  EXPECT_EQ(d->settings.count("country"), 0u);
  EXPECT_EQ(d->next_id, 1);
  EXPECT_EQ(d->tv3_meta.imported_from, "Neu begonnen");
  std::string file = readAll(fx.dir / "daten.json");
  for (auto list : {"customers", "machines", "rentals", "invoices", "offers", "employees", "rapports"})
    EXPECT_NE(file.find(std::string("\"") + list + "\": []"), std::string::npos) << list;
  EXPECT_NE(file.find("\"reports\": {}"), std::string::npos);

  // a second first-run save changes nothing
  auto again = fx.post("/willkommen", "owner_name=Anders");
  EXPECT_EQ(again.header("Location"), "/");
  EXPECT_EQ(fx.app->store->Get()->Setting("owner_name"), "Hans Muster");
  EXPECT_EQ(fx.get("/willkommen").header("Location"), "/");
}
}  // namespace
