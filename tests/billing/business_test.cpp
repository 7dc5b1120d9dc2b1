// The business's own data: a new data set from the first-run form, and changes to the settings.
#include <gtest/gtest.h>

#include "billing/business.h"
#include "documents/qrbill.h"

namespace {
const char* const kIbanForm = "Die IBAN muss eine Schweizer IBAN mit 21 Zeichen sein (CH…).";
const char* const kIbanCheck = "Die IBAN ist ungültig (Prüfziffer stimmt nicht).";

TEST(Business, IbanChecks) {
  struct Case {
    std::string iban, error;
  } cases[] = {
      {"", ""},
      {"CH4431999123000889012", ""},
      {"LI21088100002324013AA", ""},
      {"CH443199912300088901", kIbanForm},    // one short
      {"DE89370400440532013000", kIbanForm},  // not Swiss
      {"CH4531999123000889012", kIbanCheck},
  };
  for (auto& c : cases) {
    auto st = billing::checkIban(c.iban);
    EXPECT_EQ(st ? "" : st.error().msg, c.error) << c.iban;
  }
  EXPECT_EQ(billing::checkIban("CH44", " Später.").error().msg, std::string(kIbanForm) + " Später.");
}

TEST(Business, StartBusinessChecksTheSenderAndSetsTheDefaults) {
  struct Case {
    billing::NewBusiness in;
    std::string error;
  } cases[] = {
      {{.owner_name = "  "}, "Bitte deinen Namen oder den Namen deines Betriebs eintragen."},
      {{.owner_name = "Hans", .iban = "CH44 3199"}, std::string(kIbanForm) + " Du kannst sie auch später eintragen."},
      {{.owner_name = "Hans", .zip = "3454", .iban = "CH44 3199 9123 0008 8901 2"}, documents::kSenderIncomplete},
      {{.owner_name = "Hans"}, ""},  // no IBAN, no address needed
      {{.company_name = "Hof Kühn", .zip = "3454", .city = "Sumiswald", .iban = "CH44 3199 9123 0008 8901 2"}, ""},
  };
  for (auto& c : cases) {
    auto d = billing::startBusiness(c.in);
    EXPECT_EQ(d ? "" : d.error().msg, c.error) << c.in.owner_name << c.in.company_name << c.in.iban;
  }
  auto d = billing::startBusiness({.owner_name = " Hans <Muster> ", .street = " Dorf ", .zip = "3454",
                                   .city = "Sumiswald", .iban = "CH44 3199 9123 0008 8901 2"});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->next_id, 1);
  EXPECT_EQ(d->Setting("owner_name"), "Hans <Muster>");
  EXPECT_EQ(d->settings.at("owner_name"), "\"Hans \\u003cMuster\\u003e\"");
  EXPECT_EQ(d->Setting("street"), "Dorf");
  EXPECT_EQ(d->Setting("iban"), "CH4431999123000889012");
  EXPECT_EQ(d->settings.at("payment_days"), "30");
  EXPECT_EQ(d->settings.at("round5"), "true");
  EXPECT_EQ(d->Setting("date_format"), "dd.mm.yyyy");
}

TEST(Business, ChangeSettings) {
  Data base = *billing::startBusiness({.company_name = "Hof", .zip = "3454", .city = "Sumiswald"});
  base.settings.erase("date_format");
  struct Case {
    const char* what;
    billing::SettingsChange c;
    std::string error;
    std::map<std::string, std::string> stored;  // raw member values afterwards
  } cases[] = {
      {"texts trimmed, numbers as numbers, switches",
       {{{"website", " www.hof.ch "}}, {{"vat_rate", 8.1}, {"payment_days", 20}}, {{"round5", false}}},
       "",
       {{"website", "\"www.hof.ch\""}, {"vat_rate", "8.1"}, {"payment_days", "20"}, {"round5", "false"}}},
      {"a format showing dates as the missing one does stays missing",
       {{{"date_format", "dd.mm.yyyy"}}, {}, {}}, "", {{"date_format", ""}}},
      {"a different format is stored", {{{"date_format", "dd.mm.yy"}}, {}, {}}, "", {{"date_format", "\"dd.mm.yy\""}}},
      {"IBAN with the sender's town", {{{"iban", "CH4431999123000889012"}}, {}, {}}, "",
       {{"iban", "\"CH4431999123000889012\""}}},
      {"IBAN without a town", {{{"iban", "CH4431999123000889012"}, {"city", " "}}, {}, {}}, documents::kSenderIncomplete, {}},
      {"wrong IBAN", {{{"iban", "CH4531999123000889012"}}, {}, {}}, kIbanCheck, {}},
      {"number out of range", {{}, {{"labor_rate", 1e300}}, {}},
       "Der Ansatz Mannstunden muss zwischen -1'000'000'000 und 1'000'000'000 liegen.", {}},
  };
  for (auto& c : cases) {
    Data d = base;
    auto st = billing::changeSettings(d, c.c);
    EXPECT_EQ(st ? "" : st.error().msg, c.error) << c.what;
    for (auto& [key, raw] : c.stored) {
      auto it = d.settings.find(key);
      EXPECT_EQ(it == d.settings.end() ? "" : it->second, raw) << c.what << ": " << key;
    }
  }
}
}  // namespace
