// The business data: records, the data set and the small lookups on it. Every record but Meta
// keeps the JSON members it does not know (name -> raw JSON text) and writes them back.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "store/index.h"
#include "store/records.h"

inline constexpr const char* kAppVersion = "3.8.1";
inline constexpr int64_t kDataSchema = 1;

// Unknown members: name -> raw JSON text. Nearly every record has none, so an empty set costs
// one pointer (the records of a ten-year file would carry megabytes of empty maps otherwise).
class Extra {
 public:
  using Map = std::map<std::string, std::string>;
  Extra() = default;
  Extra(const Extra& o) : m_(o.m_ ? std::make_unique<Map>(*o.m_) : nullptr) {}
  Extra(Extra&&) noexcept = default;
  Extra& operator=(const Extra& o) {
    if (this != &o) m_ = o.m_ ? std::make_unique<Map>(*o.m_) : nullptr;
    return *this;
  }
  Extra& operator=(Extra&&) noexcept = default;
  bool empty() const { return !m_ || m_->empty(); }
  size_t size() const { return m_ ? m_->size() : 0; }
  void clear() { m_.reset(); }
  std::string& operator[](const std::string& key) {
    if (!m_) m_ = std::make_unique<Map>();
    return (*m_)[key];
  }
  const std::string& at(const std::string& key) const {
    if (!m_) throw std::out_of_range("Extra::at");
    return m_->at(key);
  }
  bool contains(const std::string& key) const { return m_ && m_->contains(key); }
  Map::const_iterator begin() const { return m_ ? m_->cbegin() : none().cbegin(); }
  Map::const_iterator end() const { return m_ ? m_->cend() : none().cend(); }
  bool operator==(const Extra& o) const { return empty() ? o.empty() : !o.empty() && *m_ == *o.m_; }

 private:
  static const Map& none() {
    static const Map empty;
    return empty;
  }
  std::unique_ptr<Map> m_;
};
// Map members (settings, reports): name -> raw JSON value, written sorted by name.
using RawMap = std::map<std::string, std::string>;

// A JSON value kept as text, e.g. a catalogue entry; objects are written with sorted members.
struct RawJson {
  std::string raw = "null";
  bool operator==(const RawJson&) const = default;
};

struct Meta {
  int64_t data_schema = 0;
  std::string app_version;
  std::string imported_from;
  std::string imported_at;
  std::string changed_at;
  bool local_changes = false;
  std::string last_backup;
  bool operator==(const Meta&) const = default;
};

struct Customer {
  int64_t id = 0;
  std::string first_name, last_name, company, street, zip, city, country, phone, email, notes, created_at;
  std::string billing_address;
  // the language of the documents the customer gets: "de", "fr", "it", "en"; empty counts as "de"
  std::string language;
  // a customer who is gone: kept with the history, left out of the choices for new work
  bool inactive = false;
  Extra X;
  bool operator==(const Customer&) const = default;
};

struct Machine {
  int64_t id = 0;
  std::string name, category, description, tech_data, unit;
  double rate = 0;
  bool active = false;
  std::string notes, qr_token;
  double fat_rate = 0;
  double min_rent = 0;
  std::string fat_ref;
  // the VAT class of its work: "normal", "reduziert", "befreit"; empty counts as "normal"
  std::string vat;
  Extra X;
  bool operator==(const Machine&) const = default;
};

struct Position {
  int64_t id = 0;
  std::string kind;
  int64_t machine_id = 0;
  std::string text, date;
  double quantity = 0;
  std::string unit;
  double rate = 0;
  std::string note;
  // the VAT class of the position; empty: its machine's, else "normal"
  std::string vat;
  Extra X;
  bool operator==(const Position&) const = default;
};

struct Rental {
  int64_t id = 0;
  int64_t customer_id = 0;
  std::string description, notes;
  std::vector<Position> positions;
  bool billed = false;
  std::string created_at, updated_at;
  std::string legacy_group;
  std::vector<std::string> rapport_ids;
  std::vector<std::string> report_ids;
  int64_t offer_id = 0;  // the accepted offer it was made from
  Extra X;
  bool operator==(const Rental&) const = default;
};

struct InvoiceItem {
  int64_t rental_id = 0;
  int64_t position_id = 0;
  std::string date, text;
  double quantity = 0;
  std::string unit;
  double rate = 0;
  double amount = 0;
  int64_t machine_id = 0;
  std::string kind;
  // the rental's description, printed as a line of its own above the first item of a rental
  std::string heading;
  // The VAT class and rate in force when the invoice was made. Items of invoices from before
  // classes were kept have no class and count at the invoice's rate (see InvoiceTerms).
  std::string vat;
  double vat_rate = 0;
  Extra X;
  bool operator==(const InvoiceItem&) const = default;
};

// A payment received on an invoice; the entry reference is the bank's reference of the booking,
// by which the same booking is never taken twice.
struct Payment {
  std::string date;
  double amount = 0;
  std::string reference, entry_reference;
  Extra X;
  bool operator==(const Payment&) const = default;
};

// A reminder sent for an invoice: level 1 is the friendly first one, 2 and 3 the dunning letters.
struct Reminder {
  int64_t level = 0;
  std::string date, due_date;
  double fee = 0;
  // the letter as it went out: its file under "Archiv/" in the data folder and its SHA-256
  std::string archive, archive_sha256;
  Extra X;
  bool operator==(const Reminder&) const = default;
};

// A mail that carried a document: when, to whom, with which subject; `level` is the reminder's
// level for a reminder, 0 for the document itself.
struct SentMail {
  std::string at, to, subject;
  int64_t level = 0;
  Extra X;
  bool operator==(const SentMail&) const = default;
};

// What an invoice's totals depend on besides its items, taken from the settings when the invoice
// is made and kept with it, so that a later change of the settings never changes its amounts.
// The business as an issued invoice names it, kept from the day it was issued, so that a new
// address in the settings never changes a document already sent.
struct InvoiceSender {
  std::string name, owner, street, place, phone, email, website;
  Extra X;
  bool operator==(const InvoiceSender&) const = default;
};

struct InvoiceTerms {
  double vat_rate = 0;  // percent, the normal rate (the items keep theirs, see InvoiceItem)
  std::string vat_no;   // VAT is charged only with a number
  bool round5 = false;  // total rounded to 5 Rappen
  Extra X;
  bool operator==(const InvoiceTerms&) const = default;
};

struct Invoice {
  int64_t id = 0;
  std::string number;
  int64_t customer_id = 0;
  std::string date, due_date, title, intro;
  std::vector<InvoiceItem> items;
  bool sent = false;
  bool paid = false;
  std::string notes, created_at;
  bool legacy = false;
  std::vector<Payment> payments;
  std::vector<Reminder> reminders;
  std::vector<SentMail> mails;
  // none on invoices made before the terms were kept: those count with the settings in force
  std::optional<InvoiceTerms> terms;
  // the day it was cancelled: it keeps its number and amounts but asks for nothing
  std::string cancelled;
  // the moment it was first issued (sent, mailed, printed, paid or reminded), and the document
  // as it went out then: its file under "Archiv/" and its SHA-256; the sender as it printed it
  std::string issued, archive, archive_sha256;
  std::optional<InvoiceSender> sender;
  // the customer as the invoice was issued to them (address, language), so that a move or a new
  // language changes no document already sent
  std::optional<::Customer> addressee;
  // the cancelled invoice this one was made to replace
  int64_t replaces = 0;
  // the owner's own note, never printed: it may change after issue
  std::string internal_notes;
  Extra X;
  bool operator==(const Invoice&) const = default;
};

struct Offer {
  int64_t id = 0;
  std::string number;
  int64_t customer_id = 0;
  std::string recipient;
  std::string language;  // the document's language for a free recipient; empty counts as "de"
  std::string date, valid_until, title, intro;
  std::vector<Position> positions;
  std::string notes, created_at;
  std::string state;      // "offen" (also when empty), "angenommen", "abgelehnt"
  int64_t rental_id = 0;  // the rental made from it once accepted
  std::vector<SentMail> mails;
  Extra X;
  bool operator==(const Offer&) const = default;
};

struct Employee {
  std::string id, login, name;
  bool active = false;
  bool pin_set = false;
  std::string synced;
  Extra X;
  bool operator==(const Employee&) const = default;
};

struct Rapport {
  std::string id, user_name, received, date;
  int64_t customer_id = 0;
  std::string customer_text, customer_label, place, description, note;
  std::vector<RawJson> machines, labor, material;
  std::string sign_name, sign_at;
  std::vector<RawJson> files;
  std::string status, fetched_at;
  int64_t job_id = 0;  // the planned job it reports, 0 for none
  Extra X;
  bool operator==(const Rapport&) const = default;
};

// A planned job ("Auftrag"): who does which work with which machines for whom on which day.
struct Job {
  int64_t id = 0;
  int64_t customer_id = 0;
  std::string place, work;
  std::string date;  // "YYYY-MM-DD"
  std::string time;  // "HH:MM" or ""
  double quantity = 0;  // planned, in `unit` (hours, ha, loads …); 0 for none
  std::string unit;
  std::vector<int64_t> machine_ids;
  std::vector<std::string> employee_ids;
  std::string notes;
  std::string state;      // "geplant" (also when empty), "unterwegs", "erledigt" (see billing/jobs.h)
  std::string report_id;  // the work report sent for it
  std::string created_at;
  Extra X;
  bool operator==(const Job&) const = default;
};

struct Data {
  ::Meta tv3_meta;
  int64_t schema = 0;
  Records<::Customer> customers;
  Records<::Machine> machines;
  Records<::Rental> rentals;
  Records<::Invoice> invoices;
  Records<::Offer> offers;
  ::RawMap settings;
  ::RawMap reports;
  Records<::Employee> employees;
  Records<::Rapport> rapports;
  Records<::Job> jobs;
  std::vector<::RawJson> fat_catalog;
  std::string fat_source;
  std::string imported;
  int64_t next_id = 0;
  // the newest lines of the journal of the books and any the journal file does not hold yet
  // (see store/journal.h): a save never loses its entry
  std::vector<std::string> journal_pending;
  ::Extra Extra;
  // lookups of the published data set (see store/index.h); never part of the file
  IndexSlot index;
  bool operator==(const Data&) const = default;

  // The index when the data set is published, else none.
  const DataIndex* Index() const { return index.get(*this); }

  // Lookups: the first record with the id, or none.
  const ::Customer* Customer(int64_t id) const;
  ::Customer* Customer(int64_t id);
  const ::Machine* Machine(int64_t id) const;
  ::Machine* Machine(int64_t id);
  const ::Rental* Rental(int64_t id) const;
  ::Rental* Rental(int64_t id);
  const ::Invoice* Invoice(int64_t id) const;
  ::Invoice* Invoice(int64_t id);
  const ::Job* Job(int64_t id) const;
  ::Job* Job(int64_t id);
  const ::Employee* Employee(const std::string& id) const;
  // Display name of a customer id: its Name, "–" for 0, "Kunde %d (fehlt)" for a missing one.
  std::string CustomerName(int64_t id) const;
  // A setting as text; never fails (see settingText).
  std::string Setting(std::string_view key) const;
  // Hands out the next record id, never one that a customer, machine, rental or invoice has.
  int64_t NewID();
};

// Display name of a customer.
std::string Name(const Customer& c);
// Display name of an employee: the name, else the login.
std::string Name(const Employee& e);
// The customers sorted by lower-cased display name (stable), for lists and choices.
std::vector<const Customer*> customersByName(const Data& d);

// A raw JSON setting value as text: "" for null, "ja"/"nein", the text, the number in short
// form, else the compact JSON.
std::string settingText(std::string_view raw);

// The data file: decode (failing on a member of the wrong type) and encode.
Result<Data> decodeData(std::string_view text);
Result<std::string> encodeData(const Data& d);
// Saving: the data set's text, the same bytes as encodeData, handed to `sink` in pieces. A list
// record whose span names generation `oldGen` is not encoded again but read from the file written
// then, through `old` (appends the bytes at an offset to a text); consecutive ones in one read.
// commit() records where each record now lies, as generation `newGen`: call it once the text is
// the file.
using OldText = std::function<Status(uint64_t offset, size_t n, std::string& out)>;
using TextSink = std::function<Status(std::string_view piece)>;
struct SavedSpans {
  std::vector<std::pair<SavedSpan*, SavedSpan>> spans;
  size_t bytes = 0;  // the length of the text
  void commit() const;
};
Result<SavedSpans> encodeDataReusing(const Data& d, const OldText& old, uint64_t oldGen, uint64_t newGen,
                                     const TextSink& sink);

// The same for single records (used by tests and by parts that read records from elsewhere).
template <class R>
Result<R> decodeRecord(std::string_view text);
template <class R>
Result<std::string> encodeRecord(const R& r);
