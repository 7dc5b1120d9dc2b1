// The per-computer file tarvolin-3.json in the data folder: main-program flag, update channel,
// consent to the terms, the cloud credentials and the mail account. Read anew on every use, never
// cached. Secrets are protected in the file (see platform/secret.h); a backup of the data never
// carries them.
#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "platform/error.h"

struct LocalConfig {
  bool MainProgram = false;        // "hauptprogramm": this program, not Tarvolin 2, keeps the books
  std::string MainSince;
  std::string UpdateChannel;
  std::string UpdateLocation;
  std::string TermsVersion;      // the terms and privacy notice agreed to, and when
  std::string TermsAcceptedAt;
  std::string CloudID;
  std::string CloudSecret;  // plain in memory, protected in the file
  std::string CloudCode;
  // the owner's mail account ("smtp_…" in the file)
  std::string SmtpHost;
  int SmtpPort = 0;             // 0: the security's usual port
  std::string SmtpSecurity;     // "starttls", "tls" or "none"
  std::string SmtpUser;
  std::string SmtpPassword;     // plain in memory, protected in the file
  std::string SmtpFrom, SmtpFromName;
  bool SmtpBcc = false;         // a copy of every mail to the sender
  // the encrypted copy of the books in the cloud ("sicherung_…" in the file): the key (hex, plain
  // in memory, protected in the file; the copy is on while there is one), a key shown but not yet
  // confirmed, and how the last attempts went
  std::string CopyKey;
  std::string CopyKeyOffered;
  std::string CopyLastSent;     // local "YYYY-MM-DD HH:MM"
  std::string CopySentState;    // SHA-256 of the data file last sent
  std::string CopyError;        // why the last attempt failed ("" after a success)
  std::string CopyFailingSince; // local date of the first failure after the last success
};

// Never fails: a missing or damaged file gives an empty record; a member of the wrong type is
// left empty.
LocalConfig loadLocal(const std::filesystem::path& dataDir);
// Writes the whole record (0600, two-blank indentation).
Status saveLocal(const std::filesystem::path& dataDir, const LocalConfig& c);
// Loads the record, lets `change` change it and saves it, all under one lock of this process, so
// that pages and the cloud pass never drop each other's changes. A change that returns an error
// saves nothing.
Status updateLocal(const std::filesystem::path& dataDir, const std::function<Status(LocalConfig&)>& change);
