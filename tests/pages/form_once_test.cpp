// Creation forms make their record once per form shown: a double click, or going back and
// sending the same form again, answers with the record the first post made.
#include <gtest/gtest.h>

#include <functional>

#include "pages/form_fill.h"
#include "pages/web_support.h"
#include "support/builders.h"

namespace {
struct FormOnce : ::testing::Test {
  WebFixture fx;
  void SetUp() override {
    fx.firstRun();
    ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
      d.customers.push_back(testing_support::customer(d.NewID(), "", "Ried"));
      d.machines.push_back(testing_support::machine(d.NewID(), "Mulcher").active());
      return {};
    }));
  }
  std::shared_ptr<const Data> data() { return fx.app->store->Get(); }
  // the form's body with the first field of each name given the typed value ("a=1&b=2")
  static std::string fill(std::string body, const std::string& typed) {
    for (size_t at = 0; at < typed.size();) {
      size_t amp = typed.find('&', at);
      std::string pair = typed.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      at = amp == std::string::npos ? typed.size() : amp + 1;
      std::string name = pair.substr(0, pair.find('=') + 1);
      size_t f = ("&" + body).find("&" + name);
      if (f == std::string::npos) {
        body += "&" + pair;
        continue;
      }
      size_t end = body.find('&', f);
      body.replace(f, (end == std::string::npos ? body.size() : end) - f, pair);
    }
    return body;
  }
  static std::string token(const std::string& html) {
    auto at = html.find("name=\"form_token\" value=\"");
    if (at == std::string::npos) return "";
    at += 25;
    return html.substr(at, html.find('"', at) - at);
  }
};

TEST_F(FormOnce, ARepeatedPostMakesOneRecordAndGoingBackLeadsToIt) {
  struct Case {
    const char* page;    // the new form
    const char* action;  // where it posts
    std::string typed;   // what the user fills in
    std::function<size_t(const Data&)> count;
  } cases[] = {
      {"/kunden/bearbeiten", "/kunden/bearbeiten", "last_name=Zaugg", [](const Data& d) { return d.customers.size(); }},
      {"/maschinen/bearbeiten", "/maschinen/bearbeiten", "name=Egge&rate=85", [](const Data& d) { return d.machines.size(); }},
      {"/vermietungen/bearbeiten?kunde=1", "/vermietungen/bearbeiten", "p_kind=service&p_text=Mulchen&p_qty=2&p_rate=80",
       [](const Data& d) { return d.rentals.size(); }},
      {"/offerten/bearbeiten?kunde=1", "/offerten/bearbeiten", "p_kind=service&p_text=Mulchen&p_qty=2&p_rate=80",
       [](const Data& d) { return d.offers.size(); }},
  };
  for (auto& c : cases) {
    auto page = fx.get(c.page);
    ASSERT_EQ(page.status, 200) << c.page;
    std::string t = token(page.body);
    ASSERT_EQ(t.size(), 32u) << c.page;
    std::string body = fill(form_fill::body(page.body, c.action), c.typed);
    size_t before = c.count(*data());
    auto first = fx.post(c.action, body);
    auto second = fx.post(c.action, body);
    EXPECT_EQ(first.status, 303) << c.page << " " << form_fill::errorShown(first.body);
    EXPECT_EQ(c.count(*data()), before + 1) << c.page;
    std::string made = first.header("Location").substr(0, first.header("Location").find("ok=") - 1);
    EXPECT_EQ(second.header("Location").rfind(made, 0), 0u) << c.page << ": " << second.header("Location");
    // back to the form in the browser (its address carries the token): the record it made
    std::string back = std::string(c.page) + (std::string(c.page).find('?') == std::string::npos ? "?" : "&") + "formular=" + t;
    auto again = fx.get(back);
    EXPECT_EQ(again.status, 303) << back;
    EXPECT_EQ(c.count(*data()), before + 1);
    // a form not yet sent keeps its token in the address and stays a new form
    auto fresh = fx.get(std::string(c.page) + (std::string(c.page).find('?') == std::string::npos ? "?" : "&") +
                        "formular=0123456789abcdef0123456789abcdef");
    EXPECT_EQ(fresh.status, 200);
    EXPECT_EQ(token(fresh.body), "0123456789abcdef0123456789abcdef");
  }
}

TEST_F(FormOnce, ARefusedFormKeepsItsTokenAndIsSentOnceWhenCorrected) {
  auto page = fx.get("/vermietungen/bearbeiten?kunde=1");
  std::string t = token(page.body);
  auto refused = fx.post("/vermietungen/bearbeiten",
                         fill(form_fill::body(page.body, "/vermietungen/bearbeiten"),
                              "p_kind=service&p_text=Mulchen&p_qty=zwei&p_rate=80"));
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(token(refused.body), t);
  std::string corrected = form_fill::body(refused.body, "/vermietungen/bearbeiten");
  corrected.replace(corrected.find("p_qty=zwei"), 10, "p_qty=2");
  EXPECT_EQ(fx.post("/vermietungen/bearbeiten", corrected).status, 303);
  EXPECT_EQ(fx.post("/vermietungen/bearbeiten", corrected).status, 303);
  ASSERT_EQ(data()->rentals.size(), 1u);
  EXPECT_EQ(data()->rentals[0].positions.size(), 1u);
}
}  // namespace
