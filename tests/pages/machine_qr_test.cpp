// Machine QR codes: link rules, identifier, SVG drawing, download name and sticker sheet.
#include <gtest/gtest.h>

#include <cstdlib>

#include "documents/qr_svg.h"
#include "store/local_config.h"
#include "pages/machine_qr.h"
#include "pages/web_support.h"

namespace {
struct MachineQR : ::testing::Test {
  WebFixture fx;
  void SetUp() override {
    fx.firstRun();
    edit([](Data& d) {
      for (auto [id, name, token, active] : {std::tuple{1, "Mäher 3 m (Front)", "m_0123456789abcdef0123456789abcdef", true},
                                             {2, "Alt", "m_ffffffffffffffffffffffffffffffff", false},
                                             {3, "Ohne", "", true},
                                             {4, "anhänger", "m_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true}}) {
        Machine m;
        m.id = id;
        m.name = name;
        m.qr_token = token;
        m.active = active;
        d.machines.push_back(m);
      }
    });
  }
  void edit(const std::function<void(Data&)>& f) {
    ASSERT_TRUE(fx.app->store->Update([&](Data& d) -> Status {
      f(d);
      return {};
    }));
  }
  std::string url(int64_t id) {
    auto d = fx.app->store->Get();
    return pages::machineQRURL(*fx.app, *d, d->Machine(id));
  }
};

TEST_F(MachineQR, LinkRules) {
  EXPECT_EQ(url(1), "") << "no server, no cloud";
  edit([](Data& d) { d.settings["qr_server_url"] = "\"https://qr.example/\""; });
  EXPECT_EQ(url(1), "https://qr.example/m/m_0123456789abcdef0123456789abcdef");
  EXPECT_EQ(url(3), "");
  edit([](Data& d) { d.settings["qr_link_pattern"] = "\"{token}/x/{token}?s={server}X\""; });
  EXPECT_EQ(url(4), "m_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/x/m_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa?s=https://qr.exampleX");
  edit([](Data& d) {
    d.settings.erase("qr_server_url");
    d.settings["qr_link_pattern"] = "\"{server}/anders/{token}\"";
  });
  LocalConfig c = loadLocal(fx.dir.path());
  c.CloudSecret = "geheim";
  ASSERT_TRUE(saveLocal(fx.dir.path(), c));
  setenv("TARVOLIN3_CLOUD", "http://127.0.0.1:9/", 1);
  EXPECT_EQ(url(4), "http://127.0.0.1:9/m/m_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa") << "in cloud mode the pattern is not used";
  unsetenv("TARVOLIN3_CLOUD");
}

TEST_F(MachineQR, CreateOnceAndPages) {
  edit([](Data& d) { d.settings["qr_server_url"] = "\"https://qr.example\""; });
  auto page = fx.get("/maschinen/qr?id=3");
  EXPECT_NE(page.body.find("Diese Maschine hat noch keine QR-Kennung."), std::string::npos);
  EXPECT_NE(page.body.find("Wichtig: Eine neue Kennung muss auch auf deinem eigenen QR-Server bekannt sein"), std::string::npos);
  auto w = fx.post("/maschinen/qr", "id=3");
  EXPECT_EQ(w.header("Location"), "/maschinen/qr?id=3&ok=QR-Kennung+erstellt.+Der+QR-Code+ist+in+wenigen+Sekunden+aktiv.");
  std::string token = fx.app->store->Get()->Machine(3)->qr_token;
  ASSERT_EQ(token.size(), 34u);
  EXPECT_EQ(token.substr(0, 2), "m_");
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 2), std::string::npos);
  auto again = fx.post("/maschinen/qr", "id=3");
  EXPECT_EQ(again.header("Location"),
            "/maschinen/qr?id=3&fehler=Diese+Maschine+hat+schon+eine+QR-Kennung+%E2%80%93+sie+bleibt+unver%C3%A4ndert.");
  EXPECT_EQ(fx.app->store->Get()->Machine(3)->qr_token, token);
  EXPECT_EQ(fx.post("/maschinen/qr", "id=99").header("Location"), "/maschinen/qr?id=99&fehler=Maschine+nicht+gefunden.");
  EXPECT_EQ(fx.get("/maschinen/qr?id=99").status, 404);

  auto shown = fx.get("/maschinen/qr?id=3");
  EXPECT_NE(shown.body.find("https://qr.example/m/" + token), std::string::npos);
  auto svg = fx.get("/maschinen/qr.svg?id=1&dl=1");
  EXPECT_EQ(svg.header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(svg.header("Content-Disposition"), "attachment; filename*=UTF-8''QR_M%C3%A4her_3_m__Front.svg");
  EXPECT_EQ(svg.body.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-4 -4 ", 0), 0u);
  EXPECT_EQ(fx.get("/maschinen/qr.svg?id=1").header("Content-Disposition"), "");
  EXPECT_EQ(fx.get("/maschinen/qr.svg?id=99").status, 404);

  // stickers: active machines with a link, by lower-cased name; the inactive one stays off
  auto sheet = fx.get("/maschinen/qr-aufkleber");
  auto a = sheet.body.find("<b>anhänger</b>"), m = sheet.body.find("<b>Mäher 3 m (Front)</b>"), o = sheet.body.find("<b>Ohne</b>");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, m);
  EXPECT_LT(m, o);
  EXPECT_EQ(sheet.body.find("<b>Alt</b>"), std::string::npos);
}

TEST(QRSvg, RunsAndFrame) {
  std::vector<std::vector<bool>> m(21, std::vector<bool>(21, false));
  for (int x = 0; x < 7; ++x) m[3][x] = true;
  m[3][9] = true;
  std::string svg = documents::svgOfModules(m);
  EXPECT_EQ(svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-4 -4 29 29\" shape-rendering=\"crispEdges\">"
            "<rect x=\"-4\" y=\"-4\" width=\"29\" height=\"29\" fill=\"#fff\"/><path fill=\"#000\" d=\"M0 3h7v1h-7zM9 3h1v1h-1z\"/></svg>");
  auto real = documents::qrSVG("https://qr.example/m/m_0123");
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, *documents::qrSVG("https://qr.example/m/m_0123")) << "same input, same drawing";
}
}  // namespace
