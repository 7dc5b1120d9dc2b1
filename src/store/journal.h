// The journal of the books: every event of the books (an invoice made, issued, mailed, changed,
// cancelled, a draft deleted, a payment booked or taken back, a reminder made, the VAT settings
// changed) as one line of JSON in "journal.jsonl" beside the data file, never rewritten. Each
// entry holds the SHA-256 of the one before, so a changed, removed or inserted entry is noticed.
//
// A save and its entries: the data file is saved first, carrying the new entries (and the newest
// one always) in `Data::journal_pending`; then they are appended to the journal. A crash between
// the two leaves them in the data file, and the next start appends them. A save never waits for
// more than its own entries, however long the journal is.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "store/model.h"

namespace journal {
inline constexpr const char* kFileName = "journal.jsonl";

// What happened, before it gets its place in the chain.
struct Event {
  std::string what;    // "Rechnung erstellt", "Zahlung verbucht", …
  std::string number;  // the invoice's number, "" for none
  std::string before, after;  // amounts or values before and after ("" where there is none)
  std::string text;    // more words where needed (a date, an address, a level)
  std::string doc;     // the SHA-256 of the document issued with it
};

struct Entry {
  int64_t seq = 0;  // 1, 2, …
  std::string at;   // the moment, RFC 3339
  Event e;
  std::string prev;  // the hash of the entry before, "" for the first
  std::string hash;  // SHA-256 of the entry's own text without this member
};

// The events of the books from one state of the data to the next, in a fixed order.
std::vector<Event> changes(const Data& before, const Data& after);

// The entry as its journal line (without the line break), its hash filled in.
std::string lineOf(Entry& e);
// A line read back; refused when it is no entry or its hash does not fit its text.
Result<Entry> readLine(std::string_view line);

// The chain checked over a journal's text: every line an entry, numbered on, each naming the hash
// of the one before. `newest` is the newest line the data file holds: the journal must hold it
// too, or entries were taken off its end.
struct Check {
  bool intact = true;
  size_t count = 0;     // entries read
  int64_t firstBad = 0; // the number of the first entry that does not fit (0: the end is missing)
  std::string why;      // German, for the page
};
Check verify(std::string_view text, std::string_view newest);

// Every entry of a journal's text that reads (the page and the export list them).
std::vector<Entry> entries(std::string_view text);

// The journal file of a data folder, as the store writes it.
class File {
 public:
  explicit File(std::filesystem::path path) : path_(std::move(path)) {}
  // Reads where the chain stands (its last entry), cutting off a line half-written by a crash,
  // and appends the entries the data file holds that the journal lacks.
  Status open(const std::vector<std::string>& pending);
  // The next entries for these events, chained on from the last one handed out.
  std::vector<std::string> chain(const std::vector<Event>& events, const std::string& at);
  // What the data file is to carry once `lines` are added: every line not yet in the file and the
  // newest one.
  std::vector<std::string> pendingWith(const std::vector<std::string>& carried, const std::vector<std::string>& lines) const;
  // Appends every carried line the file does not hold yet (after the data file was saved).
  Status append(const std::vector<std::string>& pending);
  // Forgets entries handed out for a change that was not saved.
  void rollback(int64_t seq, std::string hash) {
    nextSeq_ = seq;
    nextPrev_ = std::move(hash);
  }
  int64_t handedSeq() const { return nextSeq_; }
  const std::string& handedHash() const { return nextPrev_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int64_t fileSeq_ = 0;   // the last entry in the file
  std::string fileHash_;
  int64_t nextSeq_ = 0;   // the last entry handed out (in the file or carried by the data)
  std::string nextPrev_;
};
}  // namespace journal
