/*
 * Stores the PDF of an invoice or reminder when it is issued and later hands out the same bytes.
 * keepIssued finds what a change has issued, completes the record, renders the document and lets
 * archive() write it; path and SHA-256 go back onto the record. invoicePDF and reminderPDF read it
 * through archived(), which checks the hash, and render afresh from the data where no archived
 * copy applies.
 */
#include "billing/archive.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "billing/invoices.h"
#include "billing/payments.h"
#include "documents/doc_model.h"
#include "documents/doc_pdf.h"
#include "documents/logos.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/secret.h"

namespace billing {
namespace fs = std::filesystem;

namespace {
// A plain file name from a number ("2026-0003"): letters, digits, '-' and '.' only.
std::string plainName(std::string_view s) {
  std::string out;
  // Works byte by byte: 2026/3 becomes 2026_3, and in the C locale an umlaut in UTF-8 becomes two
  // underscores. The cast is needed because isalnum is undefined for negative values.
  for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ? c : '_';
  return out;
}

// Writes the bytes under a name of their own in "Archiv/<year>/"; the path (relative to the data
// folder, with '/') and the SHA-256. A file already there is never replaced.
Status archive(const fs::path& dataDir, const std::string& year, const std::string& name, const std::string& bytes,
               std::string& path, std::string& sha) {
  std::string folder = std::string(kArchiveDir) + "/" + plainName(year.empty() ? "ohne-Jahr" : year);
  if (auto st = fsx::makeDirs(dataDir / fsx::u8path(folder), 0700); !st) return st;
  std::string rel = folder + "/" + name + ".pdf";
  std::error_code ec;
  // Different numbers can end up with the same plain name, so a taken 2026-0003.pdf leads to
  // 2026-0003_2.pdf, then _3. If exists() itself fails it returns false, which ends the loop.
  for (int n = 2; fs::exists(dataDir / fsx::u8path(rel), ec); ++n) rel = folder + "/" + name + "_" + std::to_string(n) + ".pdf";
  if (auto st = fsx::writeFileAtomic(dataDir / fsx::u8path(rel), bytes, 0600); !st) return st;
  // Set only after the write has succeeded, so a failure never leaves a record pointing to a file
  // that was not written.
  path = rel;
  sha = secret::sha256Hex(bytes);
  return {};
}

// A missing or altered file is an error; it is not replaced by a new rendering, which could differ
// from what was sent.
Result<std::string> archived(const fs::path& dataDir, const std::string& rel, const std::string& sha,
                             const std::string& what) {
  auto bytes = fsx::readFile(dataDir / fsx::u8path(rel));
  if (!bytes) {
    logx::info("Archiv: {} nicht lesbar: {}", rel, bytes.error().msg);
    return fail(what + " fehlt im Archiv (" + rel + "). Bitte das Archiv aus einer Sicherung zurückholen.");
  }
  if (secret::sha256Hex(*bytes) != sha) {
    logx::info("Archiv: {} passt nicht zu seiner Prüfsumme", rel);
    return fail(what + " im Archiv wurde verändert (" + rel + "); es wird nicht ausgegeben.");
  }
  return std::move(*bytes);
}

// A date too short for a year gives an empty text, which archive() files under ohne-Jahr.
std::string yearOf(const std::string& date) { return date.size() >= 4 ? date.substr(0, 4) : ""; }
}  // namespace

std::string invoiceFileName(const Data& d, const Invoice& inv) {
  documents::Doc doc = documents::invoiceDoc(d, inv);
  return documents::pdfFileName(documents::docWord(doc), inv.number, d.CustomerName(inv.customer_id)) + ".pdf";
}

Status keepIssued(const Data& before, Data& after, const fs::path& dataDir, const std::string& now) {
  std::map<int64_t, const Invoice*> was;
  for (auto& inv : before.invoices) was.emplace(inv.id, &inv);
  std::optional<documents::DocLogos> logos;
  // Loads the logos at the first document rendered and reuses them for the rest of the call.
  auto logosNow = [&]() -> const documents::DocLogos& {
    if (!logos) logos = documents::documentLogos(dataDir, false);
    return *logos;
  };
  for (size_t i = 0; i < after.invoices.size(); ++i) {
    // Invoices a change left alone are the same objects in before and after, so equal addresses
    // below mean untouched. Reading goes through as_const; mutable access is taken only once there
    // is something to write.
    const Invoice& cur = std::as_const(after.invoices)[i];
    auto w = was.find(cur.id);
    // only what this change touched: invoices issued by older versions stay as they are
    if (w != was.end() && w->second == &cur) continue;
    // a reminder this change made (older ones stay as older versions left them)
    auto madeNow = [&](const Reminder& r) {
      // With one reminder before the change, a new one of level 2 counts (2 > 1), while an old
      // level 1 without an archive path does not (1 > 1 is false).
      return r.archive.empty() && (w == was.end() || r.level > static_cast<int64_t>(w->second->reminders.size()));
    };
    bool needsInvoice = issued(cur) && cur.issued.empty() && cur.cancelled.empty();
    bool needsReminder = std::any_of(cur.reminders.begin(), cur.reminders.end(), madeNow);
    if (!needsInvoice && !needsReminder) continue;
    Invoice& inv = after.invoices[i];
    if (needsInvoice) {
      // Moment, sender and addressee are filled in before rendering, because invoiceDoc is given
      // this record.
      inv.issued = now;
      inv.sender = documents::keptSender(documents::letterheadOf(after));
      if (const Customer* c = std::as_const(after).Customer(inv.customer_id)) inv.addressee = *c;
      auto pdf = documents::renderDocPDF(documents::invoiceDoc(after, inv, logosNow()));
      if (!pdf) return fail("Das Dokument der Rechnung " + inv.number + " konnte nicht erstellt werden: " + pdf.error().msg);
      if (auto st = archive(dataDir, yearOf(inv.date), plainName(inv.number), *pdf, inv.archive, inv.archive_sha256); !st) {
        logx::info("Archiv: {}", st.error().msg);
        return fail("Die Rechnung " + inv.number + " kann nicht ins Archiv geschrieben werden; sie bleibt unverändert. " + st.error().msg);
      }
    }
    for (auto& r : inv.reminders) {
      if (!madeNow(r)) continue;
      auto pdf = documents::renderReminderPDF(reminderLetter(after, inv, r, logosNow()));
      if (!pdf) return fail("Das Dokument der Mahnung konnte nicht erstellt werden: " + pdf.error().msg);
      // The level keeps the reminders of an invoice apart, as in 2026-0003_Mahnstufe-2. The folder
      // follows the reminder's date, so one from 2027 for an invoice of 2026 lies under 2027.
      std::string name = plainName(inv.number) + "_Mahnstufe-" + std::to_string(r.level);
      if (auto st = archive(dataDir, yearOf(r.date), name, *pdf, r.archive, r.archive_sha256); !st) {
        logx::info("Archiv: {}", st.error().msg);
        return fail("Die Mahnung zur Rechnung " + inv.number + " kann nicht ins Archiv geschrieben werden. " + st.error().msg);
      }
    }
  }
  return {};
}

Result<std::string> invoicePDF(const fs::path& dataDir, const Data& d, const Invoice& inv) {
  // The archived copy predates a cancellation and cannot show it, so a cancelled invoice is
  // rendered anew and its archived file stays untouched.
  if (!inv.archive.empty() && inv.cancelled.empty())
    return archived(dataDir, inv.archive, inv.archive_sha256, "Die ausgestellte Rechnung " + inv.number);
  auto pdf = documents::renderDocPDF(documents::invoiceDoc(d, inv, documents::documentLogos(dataDir, false)));
  if (!pdf) return fail("PDF konnte nicht erstellt werden: " + pdf.error().msg);
  return pdf;
}

Result<std::string> reminderPDF(const fs::path& dataDir, const Data& d, const Invoice& inv, const Reminder& reminder) {
  // Cancelling the invoice makes no difference here: an archived reminder is given out as it was
  // written.
  if (!reminder.archive.empty())
    return archived(dataDir, reminder.archive, reminder.archive_sha256, "Die Mahnung zur Rechnung " + inv.number);
  auto pdf = documents::renderReminderPDF(reminderLetter(d, inv, reminder, documents::documentLogos(dataDir, false)));
  if (!pdf) return fail("PDF konnte nicht erstellt werden: " + pdf.error().msg);
  return pdf;
}
}  // namespace billing
