// The journal of the books: what a change records, the chain that notices an edited, removed or
// inserted entry, and entries that survive a stop between the save and the journal.
#include <gtest/gtest.h>

#include <fstream>

#include "store/journal.h"
#include "store/store.h"
#include "support/builders.h"
#include "support/test_support.h"

using testing_support::readAll;
using testing_support::TempDir;
using testing_support::writeAll;

namespace {
// The invoice is a draft: issued, sent and payments stay unset, so a test adds just the state it
// wants recorded. The one item's amount is the figure the journal shows.
Invoice invoice(int64_t id, const std::string& number, double amount) {
  Invoice inv;
  inv.id = id;
  inv.number = number;
  inv.customer_id = 1;
  inv.date = "2026-03-01";
  inv.due_date = "2026-03-31";
  InvoiceItem it;
  it.amount = amount;
  it.text = "Mähen";
  inv.items.push_back(it);
  return inv;
}

// In a new folder the store has no data and Get() is null, so Replace supplies a start, which the
// journal records as "Daten ersetzt". Later entry counts include that one. A folder that already
// has data is left as it is, so a test can reopen it without adding an entry.
std::unique_ptr<Store> openStore(const TempDir& dir, StoreOptions opt = {std::chrono::milliseconds(0)}) {
  auto s = Store::OpenStore(dir.path(), std::move(opt));
  // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
  // function that returns one.
  EXPECT_TRUE(s) << s.error().msg;
  if (!s) return nullptr;
  if (!(*s)->Get()) {
    Data d;
    d.next_id = 100;
    EXPECT_TRUE((*s)->Replace(d, "Neu begonnen"));
  }
  return std::move(*s);
}

// An entry without an invoice number gives just its event text, with no space behind it.
std::vector<std::string> whats(const std::string& text) {
  std::vector<std::string> out;
  for (auto& e : journal::entries(text)) out.push_back(e.e.what + (e.e.number.empty() ? "" : " " + e.e.number));
  return out;
}

// A last piece without a line break is left out, so the result holds complete lines only.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
  return out;
}
// Ends each line with a line break, so joined(linesOf(text)) gives back a journal whose last line
// is complete.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}
}  // namespace

TEST(Journal, EveryEventOfTheBooksWithItsAmounts) {
  Data before;
  before.invoices.push_back(invoice(1, "2026-0001", 100));
  before.invoices.push_back(invoice(2, "2026-0002", 50));
  before.settings["vat_rate"] = "7.7";
  // Both states start equal, so the events can come only from the edits below.
  Data after = before;
  after.invoices.push_back(invoice(3, "2026-0003", 80));
  after.invoices[0].issued = "2026-03-01T10:00:00+01:00";
  after.invoices[0].archive_sha256 = std::string(64, 'a');
  after.invoices[0].sender = InvoiceSender{"Hof", "", "Weg 1", "3000 Bern", "", "", "", {}};  // kept on issue
  after.invoices[0].sent = true;
  // The payment event carries the open amount before and after: 100.00 less 40 leaves 60.00.
  after.invoices[0].payments.push_back({"2026-03-10", 40, "", "E1", {}});
  after.invoices[0].reminders.push_back({1, "2026-04-05", "2026-05-05", 0, "", std::string(64, 'b'), {}});
  after.invoices[0].internal_notes = "ruft an";
  // Invoice 2 was never issued, so its removal is recorded as a deleted draft, with its 50.00 as
  // the amount before.
  after.invoices.eraseIf([](const Invoice& i) { return i.id == 2; });
  after.settings["vat_rate"] = "8.1";

  auto events = journal::changes(before, after);
  std::vector<std::string> got;
  for (auto& e : events) got.push_back(e.what + "|" + e.number + "|" + e.before + "|" + e.after);
  // The order is part of the expectation: the invoices in their order in the new state, then the
  // deleted one, then the setting. The new sender adds no event of its own.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Rechnung ausgestellt|2026-0001||100.00",
                     "Als verschickt markiert|2026-0001||",
                     "Zahlung verbucht|2026-0001|100.00|60.00",
                     "Zahlungserinnerung erstellt|2026-0001||",
                     "Interne Notiz geändert|2026-0001||ruft an",
                     "Rechnung erstellt|2026-0003||80.00",
                     "Entwurf gelöscht|2026-0002|50.00|",
                     "MWST-Einstellung geändert||7.7|8.1",
                 }));
  EXPECT_EQ(events[0].doc, std::string(64, 'a')) << "the issued document's hash";
  EXPECT_EQ(events[3].doc, std::string(64, 'b'));
  EXPECT_TRUE(journal::changes(after, after).empty());
}

TEST(Journal, TheChainNoticesAnEditedRemovedOrInsertedEntry) {
  TempDir dir;
  auto s = openStore(dir);
  for (int i = 1; i <= 4; ++i)
    ASSERT_TRUE(s->Update([&](Data& d) -> Status {
      // The amounts run from 10.00 to 40.00, so "20.00" below is found in the entry of invoice 2.
      d.invoices.push_back(invoice(i, "2026-000" + std::to_string(i), 10.0 * i));
      return {};
    }));
  auto check = s->CheckJournal();
  EXPECT_TRUE(check.intact) << check.why;
  EXPECT_EQ(check.count, 5u) << "the start and four invoices";
  const std::string good = readAll(dir / "journal.jsonl");
  auto lines = linesOf(good);
  ASSERT_EQ(lines.size(), 5u);

  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int64_t firstBad;
  };
  auto edited = lines;
  // Index 2 is the third entry, after the start and invoice 1. The new amount has the same length,
  // so nothing but the content differs.
  edited[2].replace(edited[2].find("20.00"), 5, "25.00");
  auto removed = lines;
  // Entry 3 goes, so entry 4 now follows entry 2 and no longer fits. It is reported under its own
  // number, 4, not its new position, 3.
  removed.erase(removed.begin() + 2);
  auto inserted = lines;
  // The copy of entry 3 stands behind the original, so the repeated number 3 is reported.
  inserted.insert(inserted.begin() + 3, lines[2]);
  auto cutEnd = lines;
  // The remaining four entries still form a whole chain, so no entry is bad and firstBad is 0. The
  // loss shows because the data file also keeps the newest entry.
  cutEnd.pop_back();
  Case cases[] = {{"an amount edited", edited, 3},
                  {"an entry removed", removed, 4},
                  {"an entry inserted", inserted, 3},
                  {"the newest entry removed", cutEnd, 0}};
  for (auto& c : cases) {
    // The store stays open while the file is replaced, so the check must read the file again on
    // each call.
    writeAll(dir / "journal.jsonl", joined(c.lines));
    auto bad = s->CheckJournal();
    EXPECT_FALSE(bad.intact) << c.what;
    EXPECT_EQ(bad.firstBad, c.firstBad) << c.what << ": " << bad.why;
    EXPECT_FALSE(bad.why.empty());
  }
  writeAll(dir / "journal.jsonl", good);
  // With the old content back, the check passes again: a failed check leaves no lasting mark.
  EXPECT_TRUE(s->CheckJournal().intact);
}

TEST(Journal, AStopBetweenTheSaveAndTheJournalLosesNoEntry) {
  TempDir dir;
  bool stop = false;
  {
    // The callback captures stop by reference, so setting it later affects a store that is already
    // open. Once it returns true, the data file is saved but the journal entry is not written.
    auto s = openStore(dir, {std::chrono::milliseconds(0), [&] { return stop; }});
    ASSERT_TRUE(s->Update([](Data& d) -> Status {
      d.invoices.push_back(invoice(1, "2026-0001", 10));
      return {};
    }));
    stop = true;  // the program "stops" right after the next save
    ASSERT_TRUE(s->Update([](Data& d) -> Status {
      d.invoices.push_back(invoice(2, "2026-0002", 20));
      return {};
    }));
  }
  EXPECT_EQ(whats(readAll(dir / "journal.jsonl")),
            (std::vector<std::string>{"Daten ersetzt", "Rechnung erstellt 2026-0001"}))
      << "the second entry is only in the data file";
  // a line half-written when the power went
  {
    // Appended without a line break, so a later entry would run into this fragment if it were left
    // in place.
    std::ofstream f(dir / "journal.jsonl", std::ios::app | std::ios::binary);
    f << "{\"dokument\":\"\",\"hash\":\"12";
  }
  {
    // Opening drops the fragment and then adds the entry for invoice 2 from the data file.
    auto s = openStore(dir);
    EXPECT_EQ(whats(readAll(dir / "journal.jsonl")),
              (std::vector<std::string>{"Daten ersetzt", "Rechnung erstellt 2026-0001", "Rechnung erstellt 2026-0002"}));
    auto check = s->CheckJournal();
    EXPECT_TRUE(check.intact) << check.why;
    ASSERT_TRUE(s->Update([](Data& d) -> Status {
      d.invoices.push_back(invoice(3, "2026-0003", 30));
      return {};
    }));
    // Four entries: the start and invoices 1 to 3. The recovered one is not counted twice.
    EXPECT_EQ(s->CheckJournal().count, 4u);
    // a change that records nothing still leaves the newest entry in the data file
    ASSERT_TRUE(s->Update([](Data& d) -> Status {
      d.customers.push_back(testing_support::customer(5, "Anna", "Meier"));
      return {};
    }));
    ASSERT_EQ(s->Get()->journal_pending.size(), 1u);
    EXPECT_NE(s->Get()->journal_pending[0].find("2026-0003"), std::string::npos);
  }
  // the data file remembers nothing that the journal was not given: a save that failed
  // left no entry behind (its number is used by the next one)
  auto entries = journal::entries(readAll(dir / "journal.jsonl"));
  // Numbers start at 1 and run without gaps or repeats, across the stop and the reopening as well.
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].seq, static_cast<int64_t>(i + 1));
}

TEST(Journal, ARefusedChangeWritesNoEntry) {
  TempDir dir;
  auto s = openStore(dir);
  // The callback has already added the invoice when it fails. That edit must be thrown away, or
  // the next successful change would record invoice 1 as well.
  auto st = s->Update([](Data& d) -> Status {
    d.invoices.push_back(invoice(1, "2026-0001", 10));
    return fail("nein");
  });
  EXPECT_FALSE(st);
  ASSERT_TRUE(s->Update([](Data& d) -> Status {
    d.invoices.push_back(invoice(2, "2026-0002", 10));
    return {};
  }));
  EXPECT_EQ(whats(readAll(dir / "journal.jsonl")),
            (std::vector<std::string>{"Daten ersetzt", "Rechnung erstellt 2026-0002"}));
  EXPECT_TRUE(s->CheckJournal().intact);
}

TEST(Journal, ASaveThatCannotBeWrittenSaysWhyInGermanAndChangesNothing) {
  TempDir dir;
  auto s = openStore(dir);
  ASSERT_TRUE(s->Update([](Data& d) -> Status {
    d.invoices.push_back(invoice(1, "2026-0001", 10));
    return {};
  }));
  // the data folder gone (a USB stick pulled out)
  std::filesystem::remove_all(dir.path());
  auto st = s->Update([](Data& d) -> Status {
    d.invoices.push_back(invoice(2, "2026-0002", 20));
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().msg.starts_with("Speichern nicht möglich: Der Datenordner ist nicht mehr da")) << st.error().msg;
  EXPECT_EQ(st.error().msg.find(dir.path().string()), std::string::npos) << "the path is for the log";
  EXPECT_NE(st.error().detail.find("daten.json"), std::string::npos) << st.error().detail;
  // The data in memory changes only after a successful save, so the invoice of the failed call is
  // absent.
  EXPECT_EQ(s->Get()->invoices.size(), 1u) << "the change did not become current";
  // back again: the next change is saved with its entries numbered on, none for the failed one
  std::filesystem::create_directories(dir.path());
  // The new folder is empty, so this save writes the whole state from memory, not just the change.
  ASSERT_TRUE(s->Update([](Data& d) -> Status {
    d.invoices.push_back(invoice(3, "2026-0003", 30));
    return {};
  }));
  // The start has number 1 and the first invoice 2, so this one gets 3. It would be 4 if the
  // failed save had used up a number.
  EXPECT_NE(s->Get()->journal_pending.back().find("\"nr\":3"), std::string::npos) << "no number for the failed change";
}
