// Documents as issued: when an invoice or a reminder is first issued, its PDF goes into the
// data folder's "Archiv/<year>/" with its SHA-256 on the record (and so in the journal); every
// later download, mail or print of it gives those bytes. An invoice keeps the sender it was
// issued with, so a new address in the settings changes no document already sent.
#pragma once
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "store/model.h"

namespace billing {
inline constexpr const char* kArchiveDir = "Archiv";

// For every invoice a change issues (and every reminder it makes): the issue moment, the kept
// sender and the document in the archive. Runs before the change is saved (Store::setBeforeSave),
// so a change whose document cannot be kept is refused.
Status keepIssued(const Data& before, Data& after, const std::filesystem::path& dataDir, const std::string& now);

// The invoice's PDF: the archived bytes for one issued (checked against their SHA-256), the
// document with its cancellation marked for a cancelled one, else made now.
Result<std::string> invoicePDF(const std::filesystem::path& dataDir, const Data& d, const Invoice& inv);
// The reminder's PDF, the same way.
Result<std::string> reminderPDF(const std::filesystem::path& dataDir, const Data& d, const Invoice& inv,
                                const Reminder& reminder);
// The PDF's download name in the customer's language: "Rechnung_…", "Facture_…", "Gutschrift_…".
std::string invoiceFileName(const Data& d, const Invoice& inv);
}  // namespace billing
