// The bank's camt files: credits of notifications and statements (also in a ZIP), what is no
// booking message, credits without the bank's reference, entities never expanded.
#include <gtest/gtest.h>

#include <zip.h>

#include "billing/camt.h"
#include "support/camt_fixture.h"

namespace {
using billing::BankCredit;

using camt_fixture::file;

// A ZIP file holding the given files (name, content).
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& files) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  for (auto& [name, text] : files) {
    zip_source_t* s = zip_source_buffer(z, text.data(), text.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
  }
  zip_close(z);
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  auto size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<size_t>(size), '\0');
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

std::string describe(const BankCredit& c) {
  return c.date + " " + std::to_string(c.amount) + " " + c.currency + " " + c.entryRef + " [" + c.reference +
         "] [" + c.text + "]";
}

std::vector<std::string> describeAll(const std::vector<BankCredit>& cs) {
  std::vector<std::string> out;
  for (auto& c : cs) out.push_back(describe(c));
  return out;
}

TEST(Camt, CreditsOfNotificationsAndStatements) {
  auto n054 = billing::readCamt(file("camt054_v04.xml"));
  ASSERT_TRUE(n054) << n054.error().text();
  // the debit is left out; the batch gives one credit per payment, the second one named by
  // the booking's reference and its place
  EXPECT_EQ(describeAll(*n054),
            (std::vector<std::string>{
                "2026-12-01 107.700000 CHF ZV20261201-0001 [000000000000000011202600111] [Rechnung 2026-0011]",
                "2026-12-01 250.000000 CHF ZV20261201-0002 [RF2520260012] []",
                "2026-12-02 80.000000 CHF ZV20261202-0003 [] [Rechnung 2026-0013 Danke]",
                "2026-12-03 100.000000 CHF ZV20261203-0005A [000000000000000014202600143] []",
                "2026-12-03 200.000000 CHF ZV20261203-0005/2 [RF4120260015] []",
                "2026-12-04 50.000000 EUR ZV20261204-0006 [000000000000000013202600131] []"}));

  // prefixed names, a booking time instead of a date, the amount only in the details; the
  // pending credit and the debit are left out
  auto s053 = billing::readCamt(file("camt053_v08.xml"));
  ASSERT_TRUE(s053) << s053.error().text();
  EXPECT_EQ(describeAll(*s053),
            (std::vector<std::string>{
                "2026-12-01 107.700000 CHF ZV20261201-0001 [000000000000000011202600111] []",
                "2026-12-05 60.000000 CHF ZV20261205-0007-1 [] [Teilzahlung Rg. 2026-0014]"}));

  // a bank's ZIP: every XML file in it, other files ignored
  auto both = billing::readCamt(
      zipOf({{"camt054.xml", file("camt054_v04.xml")}, {"liesmich.txt", "x"}, {"B/camt053.XML", file("camt053_v08.xml")}}));
  ASSERT_TRUE(both) << both.error().text();
  EXPECT_EQ(both->size(), n054->size() + s053->size());
}


TEST(Camt, RefusesWhatIsNoBookingMessage) {
  std::string v04 = file("camt054_v04.xml");
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = v04;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // part of the message
  };
  std::vector<Case> cases = {
      {"empty", "", "Die Datei ist leer."},
      {"text", "Buchungen Dezember", "keine camt.053- oder camt.054-Meldung"},
      {"pdf", "%PDF-1.4\n", "keine camt.053- oder camt.054-Meldung"},
      {"broken xml", v04.substr(0, v04.size() / 2), "keine camt.053- oder camt.054-Meldung"},
      {"payment order", with("camt.054.001.04", "pain.001.001.09"), "keine camt.053- oder camt.054-Meldung"},
      {"account report", with("BkToCstmrDbtCdtNtfctn>", "BkToCstmrAcctRpt>"), "keine camt"},
      {"old version", with("camt.054.001.04", "camt.054.001.02"), "Version 04 oder 08"},
      {"too large", std::string(billing::kCamtLimit + 1, ' '), "zu gross (höchstens 20 MB)"},
      {"broken zip", std::string("PK\x03\x04", 4) + "kaputt", "ZIP-Datei ist beschädigt"},
      {"zip without xml", zipOf({{"auszug.pdf", "%PDF"}}), "keine camt-Datei"},
      {"zip with other xml", zipOf({{"a.xml", "<x/>"}}), "«a.xml»: Die Datei ist keine"},
      {"zip bomb", zipOf({{"gross.xml", std::string(billing::kCamtLimit + 10, ' ')}}), "zu gross"},
  };
  for (auto& c : cases) {
    auto r = billing::readCamt(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().text().find(c.message), std::string::npos) << c.name << ": " << r.error().text();
  }
}


TEST(Camt, CreditsWithoutTheBanksReferenceAreKnownByTheirPlace) {
  std::string v04 = file("camt054_v04.xml");
  for (std::string ref : {"ZV20261201-0001", "ZV20261201-0002", "ZV20261203-0005A", "ZV20261203-0005"}) {
    std::string tag = "<AcctSvcrRef>" + ref + "</AcctSvcrRef>";
    v04.erase(v04.find(tag), tag.size());
  }
  v04.insert(v04.find("<Amt Ccy=\"CHF\">250.00</Amt>"), "<NtryRef>N-2</NtryRef>");
  auto r = billing::readCamt(v04);
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> refs;
  for (auto& c : *r) refs.push_back(c.entryRef);
  EXPECT_EQ(refs, (std::vector<std::string>{"TEST-054-20261204#1.1", "N-2", "ZV20261202-0003",
                                            "TEST-054-20261204#1.5/1", "TEST-054-20261204#1.5/2",
                                            "ZV20261204-0006"}));

  // without the message's identification the place is named after the message's text
  std::string noId = v04;
  noId.replace(noId.find("<MsgId>TEST-054-20261204</MsgId>"), 32, "");
  auto a = billing::readCamt(noId), b = billing::readCamt(noId);
  noId.replace(noId.find("107.70"), 6, "107.75");
  auto other = billing::readCamt(noId);
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ((*a)[0].entryRef, (*b)[0].entryRef);
  EXPECT_NE((*a)[0].entryRef, (*other)[0].entryRef);
  EXPECT_TRUE((*a)[0].entryRef.ends_with("#1.1")) << (*a)[0].entryRef;
}


TEST(Camt, EntitiesOfTheFileAreNeverExpanded) {
  std::string v04 = file("camt054_v04.xml");
  std::string doctype =
      "<!DOCTYPE Document [<!ENTITY datei SYSTEM \"file:///etc/passwd\"><!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n";
  v04.insert(v04.find("<Document"), doctype);
  v04.replace(v04.find("Rechnung 2026-0013 Danke"), 24, "&datei;&b;");
  auto r = billing::readCamt(v04);
  ASSERT_TRUE(r) << r.error().text();
  for (auto& c : *r) {
    EXPECT_EQ(c.text.find("root:"), std::string::npos);
    EXPECT_EQ(c.text.find("aaaaaaaaaa"), std::string::npos);
  }
}

}  // namespace
