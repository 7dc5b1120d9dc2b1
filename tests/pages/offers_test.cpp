// Offers through their handlers: list, form, save, delete and the PDF.
#include <gtest/gtest.h>

#include "pages/form_fill.h"
#include "pages/web_support.h"
#include "support/builders.h"

namespace {
struct Offers : ::testing::Test {
  WebFixture fx;
  void SetUp() override {
    fx.firstRun();
    ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
      Customer c;
      c.id = d.NewID();  // 1
      c.last_name = "Muster";
      c.city = "Bern";
      d.customers.push_back(c);
      d.machines.push_back(testing_support::machine(2, "Alter Pflug"));
      d.next_id = 10;
      return {};
    }));
  }
  std::shared_ptr<const Data> data() { return fx.app->store->Get(); }
};

TEST_F(Offers, SaveListAndDelete) {
  auto none = fx.post("/offerten/bearbeiten", "id=0&customer_id=0&recipient=+&p_kind=service&p_text=x&p_qty=1");
  EXPECT_EQ(none.status, 422);
  EXPECT_EQ(form_fill::errorShown(none.body), "Bitte einen Kunden wählen oder eine Empfängeradresse eintragen.");
  auto noPos = fx.post("/offerten/bearbeiten", "id=0&customer_id=0&recipient=Firma+X&date=2025-03-14");
  EXPECT_EQ(form_fill::errorShown(noPos.body), "Bitte mindestens eine Position erfassen.");
  // a quantity that is no number comes back as typed, with the offer's texts
  auto typedWord = fx.post("/offerten/bearbeiten",
                      "id=0&customer_id=0&recipient=Firma+X&title=Heuet&p_kind=service&p_text=Pressen&p_qty=zwei&p_rate=50");
  EXPECT_EQ(form_fill::errorShown(typedWord.body), "Position 1, Menge: «zwei» ist keine gültige Zahl.");
  std::string again = form_fill::body(typedWord.body, "/offerten/bearbeiten");
  for (const char* typed : {"title=Heuet", "p_text=Pressen", "p_qty=zwei", "p_rate=50", "recipient=Firma+X"})
    EXPECT_NE(again.find(typed), std::string::npos) << typed << " in " << again;
  EXPECT_TRUE(data()->offers.empty());

  auto ok = fx.post("/offerten/bearbeiten",
                    "id=0&customer_id=0&recipient=Firma+X%0AWeg+1&date=2025-03-14&title=&"
                    "p_kind=machine&p_machine=2&p_qty=2&p_rate=50&p_unit=h");
  EXPECT_EQ(ok.header("Location"), "/offerten/bearbeiten?id=10&ok=Offerte+gespeichert.");
  ASSERT_EQ(data()->offers.size(), 1u);
  EXPECT_EQ(data()->offers[0].number, "O-2025-001");
  EXPECT_EQ(data()->offers[0].title, "Offerte");
  EXPECT_FALSE(data()->offers[0].created_at.empty());
  fx.post("/offerten/bearbeiten", "id=0&customer_id=1&date=2025-05-01&p_kind=service&p_text=x&p_qty=1&p_rate=10");
  fx.post("/offerten/bearbeiten", "id=0&customer_id=99&date=2025-06-01&p_kind=service&p_text=y&p_qty=1");

  // a stored offer keeps its inactive machine selectable
  auto form = fx.get("/offerten/bearbeiten?id=10");
  EXPECT_NE(form.body.find("<title>Offerte O-2025-001"), std::string::npos);
  EXPECT_NE(form.body.find("selected>Alter Pflug (inaktiv)</option>"), std::string::npos);
  EXPECT_NE(form.body.find("Offerte löschen?"), std::string::npos);
  auto fresh = fx.get("/offerten/bearbeiten?kunde=1");
  EXPECT_NE(fresh.body.find("<option value=\"1\" selected>Muster (Bern)</option>"), std::string::npos);
  EXPECT_EQ(fresh.body.find("Alter Pflug"), std::string::npos);
  EXPECT_EQ(fresh.body.find("Offerte löschen?"), std::string::npos);
  EXPECT_EQ(fx.get("/offerten/bearbeiten?id=77").status, 404);

  auto list = fx.get("/offerten");
  auto p3 = list.body.find(">O-2025-003</a>"), p2 = list.body.find(">O-2025-002</a>"), p1 = list.body.find(">O-2025-001</a>");
  ASSERT_NE(p1, std::string::npos);
  EXPECT_LT(p3, p2);
  EXPECT_LT(p2, p1);
  EXPECT_NE(list.body.find("<td>Firma X</td>"), std::string::npos);
  EXPECT_NE(list.body.find("<td>Kunde 99 (fehlt)</td>"), std::string::npos);

  auto pdf = fx.get("/offerten/pdf?id=10");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.header("Content-Disposition"), "inline; filename*=UTF-8''Offerte_O-2025-001_Firma_X.pdf");
  EXPECT_EQ(fx.get("/offerten/pdf?id=5").status, 404);
  auto word = fx.get("/offerten/word?id=10");
  EXPECT_EQ(word.header("Content-Disposition"), "attachment; filename*=UTF-8''Offerte%20O-2025-001%20Firma%20X.docx");
  EXPECT_EQ(fx.get("/offerten/word?id=5").status, 404);

  auto del = fx.post("/offerten/loeschen", "id=11");
  EXPECT_EQ(del.header("Location"), "/offerten?ok=Offerte+gel%C3%B6scht.");
  ASSERT_EQ(data()->offers.size(), 2u);
  EXPECT_EQ(data()->offers[1].number, "O-2025-003");
  EXPECT_EQ(fx.post("/offerten/loeschen", "id=11").header("Location"), "/offerten?fehler=Offerte+nicht+gefunden.");
  EXPECT_EQ(form_fill::errorShown(fx.post("/offerten/bearbeiten", "id=11&customer_id=1&p_kind=service&p_text=x").body),
            "Offerte nicht gefunden.");
}
TEST_F(Offers, SavingTheEditorUnchangedKeepsEveryNumber) {
  auto ok = fx.post("/offerten/bearbeiten",
                    "id=0&customer_id=1&date=2025-03-14&p_kind=service&p_text=Mist&p_qty=1000&p_unit=kg&p_rate=1.005"
                    "&p_kind=labor&p_text=Fahrer&p_qty=2.125&p_rate=0.3333");
  ASSERT_EQ(ok.header("Location"), "/offerten/bearbeiten?id=10&ok=Offerte+gespeichert.");
  auto before = data()->offers[0];
  auto page = fx.get("/offerten/bearbeiten?id=10");
  auto w = fx.post("/offerten/bearbeiten", form_fill::body(page.body, "/offerten/bearbeiten"));
  EXPECT_EQ(w.header("Location"), "/offerten/bearbeiten?id=10&ok=Offerte+gespeichert.");
  auto& after = data()->offers[0];
  ASSERT_EQ(after.positions.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after.positions[i].quantity, before.positions[i].quantity) << i;
    EXPECT_EQ(after.positions[i].rate, before.positions[i].rate) << i;
  }
  EXPECT_EQ(after.positions[0].rate, 1.005);
}
}  // namespace
