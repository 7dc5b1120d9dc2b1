// The cloud copy's pages through their handlers: switched on with the code's last group, the
// emergency sheet, a failed "Jetzt sichern", switched off; a new computer with a mistyped code.
#include <gtest/gtest.h>

#include <regex>

#include "pages/web_support.h"
#include "cloud/copies.h"
#include "platform/clock.h"
#include "platform/seal.h"

namespace {
void link(const std::filesystem::path& dir) {
  ASSERT_TRUE(updateLocal(dir, [](LocalConfig& c) -> Status {
    c.CloudSecret = "geheim";
    c.CloudCode = "HKT7ZR";
    return {};
  }));
}

TEST(CloudCopyPages, SwitchedOnOnlyWithTheCodesLastGroup) {
  WebFixture f;
  f.firstRun();
  EXPECT_EQ(f.get("/einstellungen").body.find("id=\"cloud-sicherung\""), std::string::npos) << "not before the link";
  link(f.dir.path());
  EXPECT_NE(f.get("/einstellungen").body.find("Cloud-Sicherung einschalten"), std::string::npos);

  auto shown = f.post("/einstellungen/cloud-sicherung", "schritt=einschalten");
  ASSERT_EQ(shown.status, 200);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(shown.body, m, std::regex(R"(id="wiederherstellungscode"><span>([^<]*)</span><span>([^<]*)</span>)")));
  std::string code = m[1].str() + m[2].str();
  ASSERT_TRUE(seal::keyOfCode(code)) << code;

  auto wrong = f.post("/einstellungen/cloud-sicherung", "schritt=bestaetigen&letzte_gruppe=ZZZZ");
  EXPECT_EQ(wrong.status, 422);
  EXPECT_NE(wrong.body.find("letzte Gruppe stimmt nicht"), std::string::npos);
  EXPECT_NE(wrong.body.find(m[1].str()), std::string::npos) << "the same code shown again";
  EXPECT_FALSE(cloud::copyState(loadLocal(f.dir.path()), clk::now()).on);

  auto on = f.post("/einstellungen/cloud-sicherung", "schritt=bestaetigen&letzte_gruppe=" + seal::lastGroup(code));
  EXPECT_EQ(on.status, 303);
  EXPECT_NE(flashOf(on).find("Cloud-Sicherung eingeschaltet"), std::string::npos);
  EXPECT_NE(f.get("/").body.find("Cloud-Sicherung: eingeschaltet, die erste Sicherung folgt"), std::string::npos);
  EXPECT_NE(f.get("/einstellungen").body.find("Jetzt sichern"), std::string::npos);

  auto sheet = f.get("/einstellungen/cloud-sicherung/notfallblatt");
  EXPECT_EQ(sheet.status, 200);
  EXPECT_EQ(sheet.header("Content-Type"), "application/pdf");
  EXPECT_TRUE(sheet.body.starts_with("%PDF"));

  // the service out of reach: said, and noted for the overview's line
  auto now = f.post("/einstellungen/cloud-sicherung/jetzt", "");
  EXPECT_EQ(flashOf(now), "Cloud-Sicherung fehlgeschlagen: Tarvolin Cloud nicht erreichbar (Internet?)");
  EXPECT_EQ(loadLocal(f.dir.path()).CopyError, "Tarvolin Cloud nicht erreichbar (Internet?)");

  auto off = f.post("/einstellungen/cloud-sicherung", "schritt=ausschalten");
  EXPECT_NE(flashOf(off).find("ausgeschaltet"), std::string::npos);
  EXPECT_NE(f.get("/einstellungen").body.find("Cloud-Sicherung einschalten"), std::string::npos);
  EXPECT_EQ(f.get("/einstellungen/cloud-sicherung/notfallblatt").status, 303);
}

TEST(CloudCopyPages, ANewComputerWithAMistypedCodeGetsNothing) {
  WebFixture f;
  auto w = f.post("/willkommen/aus-cloud", "betriebscode=HKT7ZR&wiederherstellungscode=K7QM-82GK");
  EXPECT_EQ(w.status, 303);
  EXPECT_EQ(flashOf(w), "Der Wiederherstellungscode ist nicht vollständig: er hat 14 Gruppen zu vier Zeichen.");
  EXPECT_FALSE(f.app->store->Get());
  EXPECT_FALSE(std::filesystem::exists(f.dir / "daten.json"));
  // where data exists, the first-run page is not the way
  f.firstRun();
  EXPECT_EQ(f.post("/willkommen/aus-cloud", "betriebscode=HKT7ZR&wiederherstellungscode=x").header("Location"), "/");
}
}  // namespace
