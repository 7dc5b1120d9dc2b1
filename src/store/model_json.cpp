// Reading and writing the records of the data file. Each record type has one table of its
// members in file order; reading, writing, omission and the preservation of unknown members are
// driven by that table.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include "store/json_in.h"
#include "store/json_out.h"
#include "store/model.h"

namespace {
using jsonin::Kind;

// Where a value sits in the file ("rentals[3].positions[0].rate"); spelled out only for errors.
struct Path {
  // Points at a Path in the caller's stack frame, and `key` views the text being read. A Path is
  // therefore good only during the call it is passed to, but costs no allocation while reading
  // succeeds.
  const Path* parent = nullptr;
  std::string_view key;
  size_t index = 0;
  bool isIndex = false;
  // Walks up to the root, which has no key and adds nothing: root, "rentals", index 3, "rate"
  // becomes "rentals[3].rate".
  std::string str() const {
    std::string s = parent ? parent->str() : std::string();
    if (isIndex) return s + "[" + std::to_string(index) + "]";
    if (key.empty()) return s;
    return s.empty() ? std::string(key) : s + "." + std::string(key);
  }
};

// The root's path is empty, so an error about the whole text names "Datei" instead.
std::string typeError(const Path& path, const char* want, std::string_view raw) {
  std::string where = path.str();
  if (where.empty()) where = "Datei";
  return where + ": " + want + " erwartet, " + jsonin::kindName(jsonin::kind(raw)) + " gefunden";
}

// Picks out the types that go through a member table. One with an `id` member qualifies by itself;
// a new record type without one must be added to this list, or readValue and writeValue find no
// overload for it. Data does not match and is handed to readRecord and writeRecord directly.
template <class R>
concept Record = requires(R r) { r.id; } || std::is_same_v<R, Meta> || std::is_same_v<R, InvoiceItem> ||
                 std::is_same_v<R, Payment> || std::is_same_v<R, Reminder> || std::is_same_v<R, InvoiceTerms> ||
                 std::is_same_v<R, SentMail> || std::is_same_v<R, InvoiceSender>;
// Declared ahead because records hold lists and optionals of records, whose own functions come
// back to these.
template <Record R>
Status readValue(std::string_view raw, R& v, const Path& path);
template <Record R>
void writeValue(std::string& out, int depth, const R& v);
template <class T>
Status readValue(std::string_view raw, std::vector<T>& v, const Path& path);
template <Record R>
Status readValue(std::string_view raw, std::optional<R>& v, const Path& path);
template <Record R>
void writeValue(std::string& out, int depth, const std::optional<R>& v);
template <class T>
void writeValue(std::string& out, int depth, const std::vector<T>& v);

// ---- values ---------------------------------------------------------------------------------
Status readValue(std::string_view raw, int64_t& v, const Path& path) {
  Kind k = jsonin::kind(raw);
  // A null leaves the value as it was, which in a freshly made record is the default. The double,
  // bool, text and map readers do the same.
  if (k == Kind::Null) return {};
  if (k != Kind::Number) return fail(typeError(path, "ganze Zahl", raw));
  raw = jsonin::trim(raw);
  auto r = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  // The whole text must be used up: "12.0" and "1e3" are JSON numbers too, but parsing stops at
  // the point or the "e" and the read fails. A number too big for int64_t fails through `ec`.
  if (r.ec != std::errc() || r.ptr != raw.data() + raw.size())
    return fail(path.str() + ": ganze Zahl erwartet, " + std::string(raw) + " gefunden");
  return {};
}

Status readValue(std::string_view raw, double& v, const Path& path) {
  Kind k = jsonin::kind(raw);
  if (k == Kind::Null) return {};
  if (k != Kind::Number) return fail(typeError(path, "Zahl", raw));
  raw = jsonin::trim(raw);
  auto r = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  // A number such as 1e999 is valid JSON but does not fit a double; it is refused rather than read
  // as infinity.
  if (r.ec != std::errc() || r.ptr != raw.data() + raw.size())
    return fail(path.str() + ": Zahl " + std::string(raw) + " ausserhalb des Wertebereichs");
  return {};
}

Status readValue(std::string_view raw, bool& v, const Path& path) {
  Kind k = jsonin::kind(raw);
  if (k == Kind::Null) return {};
  if (k != Kind::Bool) return fail(typeError(path, "Wahrheitswert", raw));
  // The kind is known to be Bool here, so the first letter is enough to tell true from false.
  v = jsonin::trim(raw)[0] == 't';
  return {};
}

Status readValue(std::string_view raw, std::string& v, const Path& path) {
  Kind k = jsonin::kind(raw);
  if (k == Kind::Null) return {};
  if (k != Kind::String) return fail(typeError(path, "Text", raw));
  v = jsonin::decodeString(raw);
  return {};
}

Status readValue(std::string_view raw, RawJson& v, const Path& path) {
  Kind k = jsonin::kind(raw);
  // A null is kept as the text "null", which is also the default of RawJson, so it is written back
  // as null.
  if (k != Kind::Object && k != Kind::Null) return fail(typeError(path, "Objekt", raw));
  v.raw = std::string(jsonin::trim(raw));
  return {};
}

Status readValue(std::string_view raw, RawMap& v, const Path& path) {
  Kind k = jsonin::kind(raw);
  if (k == Kind::Null) return {};
  if (k != Kind::Object) return fail(typeError(path, "Objekt", raw));
  v.clear();
  jsonin::forEachMember(raw, [&](std::string_view key, std::string_view value) {
    // Key and value are copied because both are views into the text being read. Of two members
    // with the same name the later one wins.
    v[std::string(key)] = std::string(value);
    return true;
  });
  return {};
}

template <class R>
Status readRecord(std::string_view raw, R& r, const Path& path);

// A list into a std::vector or Records: room made once, then each element read in place.
template <class List>
Status readList(std::string_view raw, List& v, const Path& path) {
  Kind k = jsonin::kind(raw);
  // Cleared before the null test, so a null gives an empty list, unlike the single values, which
  // stay as they were.
  v.clear();
  if (k == Kind::Null) return {};
  if (k != Kind::Array) return fail(typeError(path, "Liste", raw));
  size_t n = 0;
  // Counts the elements. The result of ++n is at least 1 and so reads as true, which keeps the
  // walk going.
  jsonin::forEachElement(raw, [&](std::string_view) { return ++n; });
  v.reserve(n);
  Status st;
  jsonin::forEachElement(raw, [&](std::string_view elem) {
    // Every element read so far was added, so v.size() is the index of the current one.
    Path p{&path, {}, v.size(), true};
    typename List::value_type r;
    st = readValue(elem, r, p);
    if (st) v.push_back(std::move(r));
    // Returning false ends the walk at the first bad element, so `st` holds that error and no
    // later element overwrites it.
    return st.has_value();
  });
  return st;
}

template <class T>
Status readValue(std::string_view raw, std::vector<T>& v, const Path& path) {
  return readList(raw, v, path);
}

template <class T>
Status readValue(std::string_view raw, Records<T>& v, const Path& path) {
  return readList(raw, v, path);
}

template <Record R>
Status readValue(std::string_view raw, R& v, const Path& path) {
  return readRecord(raw, v, path);
}

// An optional record: null or absent is none.
template <Record R>
Status readValue(std::string_view raw, std::optional<R>& v, const Path& path) {
  // Assigned only after a full read, so a record that fails halfway leaves none instead of a
  // partial one.
  v.reset();
  if (jsonin::kind(raw) == Kind::Null) return {};
  R r;
  Status st = readRecord(raw, r, path);
  if (st) v = std::move(r);
  return st;
}

void writeValue(std::string& out, int, int64_t v) { out += std::to_string(v); }
void writeValue(std::string& out, int, bool v) { out += v ? "true" : "false"; }
void writeValue(std::string& out, int, const std::string& v) { jsonout::appendQuoted(out, v); }
void writeValue(std::string& out, int depth, const RawJson& v) { jsonout::appendRaw(out, v.raw, depth, true); }

// Non-finite numbers cannot be written as JSON; the save of such data must fail, not write
// something another reader rejects.
thread_local std::string* g_encodeError = nullptr;
void writeValue(std::string& out, int, double v) {
  // Writing goes on with a 0 as filler, since these functions return nothing; the encoder that set
  // g_encodeError looks at the message afterwards and fails. Only the first message is kept.
  if (!std::isfinite(v)) {
    if (g_encodeError && g_encodeError->empty()) g_encodeError->assign("Zahl nicht darstellbar: " + jsonout::shortNumber(v));
    out += '0';
    return;
  }
  out += jsonout::esNumber(v);
}

void writeValue(std::string& out, int depth, const RawMap& m) { jsonout::appendRawMembers(out, depth, m); }

template <class R>
void writeRecord(std::string& out, int depth, const R& r);

template <Record R>
void writeValue(std::string& out, int depth, const std::optional<R>& v) {
  // The optional members in the tables below are marked `omit`, so they are left out when unset;
  // null would appear only for one listed without that mark.
  if (v) writeRecord(out, depth, *v);
  else out += "null";
}

template <class T>
void writeValue(std::string& out, int depth, const std::vector<T>& v) {
  jsonout::appendList(out, depth, v, [](std::string& o, int d, const T& e) { writeValue(o, d, e); });
}

// The size of the pieces a save hands to the disk.
constexpr size_t kPiece = 1 << 20;

// A save in progress (see encodeDataReusing): the text goes to the sink in pieces, and records
// unchanged since the file written last are copied from that file, consecutive ones in one read.
struct Reuse {
  // Null when there is no earlier file to read from; every record is then encoded anew.
  const OldText* old = nullptr;
  uint64_t oldGen = 0;
  uint64_t newGen = 0;
  const TextSink* sink = nullptr;
  size_t written = 0;  // bytes handed to the sink
  Status status;       // the first failure of a read or of the sink
  // New places are collected here and not yet stored in the records, so a save that fails leaves
  // the old places valid for the old file.
  std::vector<std::pair<SavedSpan*, SavedSpan>>* spans = nullptr;

  // The offset in the finished text, not in the buffer: with 1048600 bytes handed over and 200
  // waiting, the next byte lies at 1048800.
  size_t pos(const std::string& out) const { return written + out.size(); }
  // After a failure the sink is not called any more, but the count goes on and the buffer is
  // emptied, so the walk can finish with steady positions and bounded memory.
  void flush(std::string& out) {
    if (status) status = (*sink)(out);
    written += out.size();
    out.clear();
  }
  // in pieces, so that the text in memory stays small
  void copy(uint64_t off, size_t len, std::string& out) {
    // A run of 2.5 MiB is fetched in three reads of 1, 1 and 0.5 MiB, with the buffer handed on
    // whenever it reaches a piece.
    while (len > 0) {
      size_t n = std::min(len, kPiece);
      if (status) status = (*old)(off, n, out);
      if (!status) out.append(n, ' ');  // keeps the positions; the save fails anyway
      off += n;
      len -= n;
      if (out.size() >= kPiece) flush(out);
    }
  }
};
// Reaches the list writer below past the shared writeValue signature, which has no room for it. It
// is null in a plain encode, so the same code then writes every record itself.
thread_local Reuse* g_reuse = nullptr;

template <class T>
void writeValue(std::string& out, int depth, const Records<T>& v) {
  if (v.empty()) {
    out += "[]";
    return;
  }
  Reuse* re = g_reuse;
  // Exactly the bytes that stand between two records of a list, in the old file as in the new one.
  // The test for neighbours below relies on its length, so the separator must not differ between
  // saves.
  std::string sep = ",\n";
  jsonout::appendIndent(sep, depth + 1);
  // a run of records read from the old file: [runOff, runEnd) there, landing at runPos
  bool run = false;
  uint64_t runOff = 0, runEnd = 0;
  size_t runPos = 0;
  // Brings the pending run into the output. It must be called before anything else is appended, or
  // the copied records would land behind later text.
  auto endRun = [&] {
    if (run) re->copy(runOff, static_cast<size_t>(runEnd - runOff), out);
    run = false;
  };
  out += '[';
  bool first = true;
  v.eachSaved([&](const T& r, SavedSpan& span) {
    // A span counts only if it was recorded for the very file being read; offsets from another
    // generation would point at unrelated bytes. Generation 0 is excluded even when oldGen is 0.
    bool reuse = re && re->old && span.gen != 0 && span.gen == re->oldGen;
    // With a run from 1000 to 1300 in the old file and a separator of 6 bytes, a record at 1306
    // extends the run. If a record in between was removed or changed, the offset does not match
    // and a new run starts.
    if (reuse && run && !first && span.off == runEnd + sep.size()) {
      // follows the run in the old file, separator included
      if (re->spans) re->spans->push_back({&span, SavedSpan{re->newGen, runPos + (span.off - runOff), span.len}});
      runEnd = span.off + span.len;
      first = false;
      return;
    }
    endRun();
    // Handing over between records keeps the buffer near one piece in size, however long the list
    // is.
    if (re && out.size() >= kPiece) re->flush(out);
    out.append(first ? std::string_view("\n") : std::string_view(sep));
    if (first) jsonout::appendIndent(out, depth + 1);
    first = false;
    // Measured after the separator, so that a span covers the record alone.
    size_t start = re ? re->pos(out) : out.size();
    // Nothing is appended yet; the bytes come with endRun. Until then `out` is left alone, so
    // runPos stays the place where they will land.
    if (reuse) {
      run = true;
      runOff = span.off;
      runEnd = span.off + span.len;
      runPos = start;
      if (re->spans) re->spans->push_back({&span, SavedSpan{re->newGen, start, span.len}});
      return;
    }
    writeValue(out, depth + 1, r);
    // The length comes from pos() and not from the buffer size, which keeps it right even if the
    // buffer is handed over in between.
    if (re && re->spans) re->spans->push_back({&span, SavedSpan{re->newGen, start, re->pos(out) - start}});
  });
  // The last run has no following record to close it; without this its records would be missing
  // from the text.
  endRun();
  out += '\n';
  jsonout::appendIndent(out, depth);
  out += ']';
}

template <Record R>
void writeValue(std::string& out, int depth, const R& v) {
  writeRecord(out, depth, v);
}

// What counts as empty for members marked `omit`: 0, false, an unset optional and an empty text or
// container. Those are also the defaults, so a member left out reads back unchanged into a new
// record.
bool isEmpty(int64_t v) { return v == 0; }
bool isEmpty(double v) { return v == 0; }
bool isEmpty(bool v) { return !v; }
template <class R>
bool isEmpty(const std::optional<R>& v) {
  return !v.has_value();
}
template <class T>
bool isEmpty(const T& v) {
  // A type without empty(), such as Meta, counts as not empty and is written even when marked
  // `omit`.
  if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

// ---- member tables --------------------------------------------------------------------------
template <class R>
struct Field {
  // One row of a member table. The three functions hide the member's type, so that numbers, texts
  // and lists fit in one vector.
  std::string_view name;
  bool omitEmpty;
  std::function<Status(R&, std::string_view, const Path&)> read;
  std::function<void(const R&, std::string&, int)> write;
  std::function<bool(const R&)> empty;
};

// Builds a row from a pointer to member. The member's type chooses the readValue, writeValue and
// isEmpty overloads at compile time, so a new member of a type already handled needs just its row.
template <class R, class T>
Field<R> F(std::string_view name, T R::*p, bool omitEmpty = false) {
  return Field<R>{
      name, omitEmpty,
      [p](R& r, std::string_view raw, const Path& path) { return readValue(raw, r.*p, path); },
      [p](const R& r, std::string& out, int depth) { writeValue(out, depth, r.*p); },
      [p](const R& r) { return isEmpty(r.*p); }};
}
constexpr bool omit = true;

// Has no general definition; each record type supplies its own specialisation below.
template <class R>
const std::vector<Field<R>>& fields();

template <>
const std::vector<Field<Meta>>& fields() {
  // Built on the first call and kept. The order of the rows is the order in the file as long as a
  // record has no unknown members. Rows without `omit` are written even when empty.
  static const std::vector<Field<Meta>> f = {
      F("data_schema", &Meta::data_schema),     F("app_version", &Meta::app_version),
      F("imported_from", &Meta::imported_from, omit), F("imported_at", &Meta::imported_at, omit),
      F("changed_at", &Meta::changed_at, omit), F("local_changes", &Meta::local_changes, omit),
      F("last_backup", &Meta::last_backup, omit)};
  return f;
}

template <>
const std::vector<Field<Customer>>& fields() {
  using C = Customer;
  static const std::vector<Field<C>> f = {
      F("id", &C::id),           F("first_name", &C::first_name), F("last_name", &C::last_name),
      F("company", &C::company), F("street", &C::street),         F("zip", &C::zip),
      F("city", &C::city),       F("country", &C::country),       F("phone", &C::phone),
      F("email", &C::email),     F("notes", &C::notes),           F("created_at", &C::created_at),
      F("billing_address", &C::billing_address, omit), F("language", &C::language, omit),
      F("inactive", &C::inactive, omit)};
  return f;
}

template <>
const std::vector<Field<Machine>>& fields() {
  using M = Machine;
  static const std::vector<Field<M>> f = {
      F("id", &M::id),           F("name", &M::name),         F("category", &M::category),
      F("description", &M::description), F("tech_data", &M::tech_data), F("unit", &M::unit),
      F("rate", &M::rate),       F("active", &M::active),     F("notes", &M::notes),
      F("qr_token", &M::qr_token), F("fat_rate", &M::fat_rate, omit), F("min_rent", &M::min_rent, omit),
      F("fat_ref", &M::fat_ref, omit), F("vat", &M::vat, omit)};
  return f;
}

template <>
const std::vector<Field<Position>>& fields() {
  using P = Position;
  // A position without a machine leaves machine_id out, whereas an invoice item writes it even as
  // 0.
  static const std::vector<Field<P>> f = {
      F("id", &P::id),     F("kind", &P::kind),         F("machine_id", &P::machine_id, omit),
      F("text", &P::text), F("date", &P::date),         F("quantity", &P::quantity),
      F("unit", &P::unit), F("rate", &P::rate),         F("note", &P::note),
      F("vat", &P::vat, omit)};
  return f;
}

template <>
const std::vector<Field<Rental>>& fields() {
  using R = Rental;
  // `positions` is a list of records, so reading and writing it comes back through readRecord and
  // writeRecord with the table of Position.
  static const std::vector<Field<R>> f = {
      F("id", &R::id),           F("customer_id", &R::customer_id), F("description", &R::description),
      F("notes", &R::notes),     F("positions", &R::positions),     F("billed", &R::billed),
      F("created_at", &R::created_at), F("updated_at", &R::updated_at),
      F("legacy_group", &R::legacy_group, omit), F("rapport_ids", &R::rapport_ids, omit),
      F("report_ids", &R::report_ids, omit), F("offer_id", &R::offer_id, omit)};
  return f;
}

template <>
const std::vector<Field<InvoiceItem>>& fields() {
  using I = InvoiceItem;
  // Items without `vat` and `vat_rate` read back as "" and 0 and are written without them again,
  // so older items keep their form.
  static const std::vector<Field<I>> f = {
      F("rental_id", &I::rental_id), F("position_id", &I::position_id), F("date", &I::date),
      F("text", &I::text),           F("quantity", &I::quantity),       F("unit", &I::unit),
      F("rate", &I::rate),           F("amount", &I::amount),           F("machine_id", &I::machine_id),
      F("kind", &I::kind),           F("heading", &I::heading, omit),
      F("vat", &I::vat, omit),       F("vat_rate", &I::vat_rate, omit)};
  return f;
}

template <>
const std::vector<Field<Payment>>& fields() {
  using P = Payment;
  static const std::vector<Field<P>> f = {F("date", &P::date), F("amount", &P::amount),
                                          F("reference", &P::reference),
                                          F("entry_reference", &P::entry_reference)};
  return f;
}

template <>
const std::vector<Field<Reminder>>& fields() {
  using R = Reminder;
  static const std::vector<Field<R>> f = {F("level", &R::level), F("date", &R::date),
                                          F("due_date", &R::due_date), F("fee", &R::fee),
                                          F("archive", &R::archive, omit),
                                          F("archive_sha256", &R::archive_sha256, omit)};
  return f;
}

template <>
const std::vector<Field<SentMail>>& fields() {
  using M = SentMail;
  static const std::vector<Field<M>> f = {F("at", &M::at), F("to", &M::to), F("subject", &M::subject),
                                          F("level", &M::level, omit)};
  return f;
}

template <>
const std::vector<Field<InvoiceSender>>& fields() {
  using S = InvoiceSender;
  static const std::vector<Field<S>> f = {F("name", &S::name),   F("owner", &S::owner, omit),
                                          F("street", &S::street), F("place", &S::place),
                                          F("phone", &S::phone, omit), F("email", &S::email, omit),
                                          F("website", &S::website, omit)};
  return f;
}

template <>
const std::vector<Field<InvoiceTerms>>& fields() {
  using T = InvoiceTerms;
  static const std::vector<Field<T>> f = {F("vat_rate", &T::vat_rate), F("vat_no", &T::vat_no),
                                          F("round5", &T::round5)};
  return f;
}

template <>
const std::vector<Field<Invoice>>& fields() {
  using I = Invoice;
  // `terms`, `sender` and `addressee` are left out only when unset. Terms with a rate of 0 are
  // still written, which keeps them apart from an invoice that has none.
  static const std::vector<Field<I>> f = {
      F("id", &I::id),       F("number", &I::number), F("customer_id", &I::customer_id),
      F("date", &I::date),   F("due_date", &I::due_date), F("title", &I::title),
      F("intro", &I::intro), F("items", &I::items),   F("sent", &I::sent),
      F("paid", &I::paid),   F("notes", &I::notes),   F("created_at", &I::created_at),
      F("legacy", &I::legacy, omit), F("payments", &I::payments, omit),
      F("reminders", &I::reminders, omit), F("terms", &I::terms, omit),
      F("cancelled", &I::cancelled, omit), F("mails", &I::mails, omit),
      F("issued", &I::issued, omit), F("archive", &I::archive, omit),
      F("archive_sha256", &I::archive_sha256, omit), F("sender", &I::sender, omit),
      F("replaces", &I::replaces, omit), F("internal_notes", &I::internal_notes, omit),
      F("addressee", &I::addressee, omit)};
  return f;
}

template <>
const std::vector<Field<Offer>>& fields() {
  using O = Offer;
  // `language` stands after `created_at` here although the struct has it earlier; this table, not
  // the struct, sets the order in the file.
  static const std::vector<Field<O>> f = {
      F("id", &O::id),           F("number", &O::number),     F("customer_id", &O::customer_id),
      F("recipient", &O::recipient, omit), F("date", &O::date), F("valid_until", &O::valid_until),
      F("title", &O::title),     F("intro", &O::intro),       F("positions", &O::positions),
      F("notes", &O::notes),     F("created_at", &O::created_at), F("language", &O::language, omit),
      F("state", &O::state, omit), F("rental_id", &O::rental_id, omit), F("mails", &O::mails, omit)};
  return f;
}

template <>
const std::vector<Field<Employee>>& fields() {
  using E = Employee;
  static const std::vector<Field<E>> f = {F("id", &E::id),         F("login", &E::login),
                                          F("name", &E::name),     F("active", &E::active),
                                          F("pin_set", &E::pin_set), F("synced", &E::synced)};
  return f;
}

template <>
const std::vector<Field<Rapport>>& fields() {
  using R = Rapport;
  // Machines, labor, material and files stay raw JSON objects: an element that is neither object
  // nor null fails the read, and members inside it are not looked at.
  static const std::vector<Field<R>> f = {
      F("id", &R::id),             F("user_name", &R::user_name),   F("received", &R::received),
      F("date", &R::date),         F("customer_id", &R::customer_id), F("customer_text", &R::customer_text),
      F("customer_label", &R::customer_label), F("place", &R::place), F("description", &R::description),
      F("note", &R::note),         F("machines", &R::machines),     F("labor", &R::labor),
      F("material", &R::material), F("sign_name", &R::sign_name),   F("sign_at", &R::sign_at),
      F("files", &R::files),       F("status", &R::status),         F("fetched_at", &R::fetched_at),
      F("job_id", &R::job_id, omit)};
  return f;
}

template <>
const std::vector<Field<Job>>& fields() {
  using J = Job;
  static const std::vector<Field<J>> f = {
      F("id", &J::id),           F("customer_id", &J::customer_id), F("place", &J::place),
      F("work", &J::work),       F("date", &J::date),               F("time", &J::time, omit),
      F("quantity", &J::quantity, omit), F("unit", &J::unit, omit), F("machine_ids", &J::machine_ids),
      F("employee_ids", &J::employee_ids), F("notes", &J::notes, omit), F("state", &J::state),
      F("report_id", &J::report_id, omit), F("created_at", &J::created_at)};
  return f;
}

template <>
const std::vector<Field<Data>>& fields() {
  using D = Data;
  // `index` has no row and so stays out of the file; unknown top-level members go through
  // extrasOf. The Records lists can be copied from the old file when saving, while settings,
  // reports and the other members are encoded each time.
  static const std::vector<Field<D>> f = {
      F("tv3_meta", &D::tv3_meta),   F("schema", &D::schema),       F("customers", &D::customers),
      F("machines", &D::machines),   F("rentals", &D::rentals),     F("invoices", &D::invoices),
      F("offers", &D::offers),       F("settings", &D::settings),   F("reports", &D::reports),
      F("employees", &D::employees), F("rapports", &D::rapports),   F("jobs", &D::jobs, omit),
      F("fat_catalog", &D::fat_catalog),
      F("fat_source", &D::fat_source), F("imported", &D::imported), F("next_id", &D::next_id),
      F("journal_pending", &D::journal_pending, omit)};
  return f;
}

template <class R>
::Extra* extrasOf(R& r) {
  // Records keep unknown members in `X`, Data in `Extra`. Meta has neither and gets null, so its
  // unknown members are dropped on reading.
  if constexpr (requires { r.X; }) return &r.X;
  else if constexpr (std::is_same_v<R, Data>) return &r.Extra;
  else return nullptr;
}
template <class R>
const ::Extra* extrasOf(const R& r) {
  // The cast only serves to share the choice above; the result is returned as a pointer to const.
  return extrasOf(const_cast<R&>(r));
}

template <class R>
Status readRecord(std::string_view raw, R& r, const Path& path) {
  Kind k = jsonin::kind(raw);
  // Null leaves the record as it is. Known members absent from the text keep their values as well,
  // so callers pass a newly made record.
  if (k == Kind::Null) return {};
  if (k != Kind::Object) return fail(typeError(path, "Objekt", raw));
  const auto& table = fields<R>();
  ::Extra* extra = extrasOf(r);
  // Emptied first, so that unknown members from an earlier read do not mix with those of this
  // text.
  if (extra) extra->clear();
  Status st;
  jsonin::forEachMember(raw, [&](std::string_view key, std::string_view value) {
    const Field<R>* f = nullptr;
    // A plain search is enough for tables this short. A name that occurs twice is read twice, and
    // for single values other than null the later one stands.
    for (auto& cand : table)
      if (cand.name == key) {
        f = &cand;
        break;
      }
    if (f) {
      Path p{&path, key};
      st = f->read(r, value, p);
    } else if (extra) {
      (*extra)[std::string(key)] = std::string(jsonin::trim(value));
    }
    // Stops at the first member that fails, so that its error is the one returned.
    return st.has_value();
  });
  return st;
}

// Members in table order; with unknown members, all sorted by name and a known member wins over
// an unknown one of the same name. Written straight into `out` in either case, so that the text
// of a record lies where it was written (the saver relies on that).
template <class R>
void writeRecord(std::string& out, int depth, const R& r) {
  const ::Extra* extra = extrasOf(r);
  jsonout::ObjectWriter w(out, depth, nullptr);
  if (!extra || extra->empty()) {
    for (auto& f : fields<R>()) {
      if (f.omitEmpty && f.empty(r)) continue;
      w.member(f.name, [&](std::string& o, int d) { f.write(r, o, d); });
    }
    w.finish();
    return;
  }
  std::vector<const Field<R>*> known;
  // Rows to be left out are dropped before the merge. An unknown member of the same name would
  // then be written in their place.
  for (auto& f : fields<R>())
    if (!(f.omitEmpty && f.empty(r))) known.push_back(&f);
  // Byte order, the same as in the map of unknown members; the merge below needs both sides sorted
  // alike.
  std::sort(known.begin(), known.end(), [](auto* a, auto* b) { return a->name < b->name; });
  auto k = known.begin();
  auto e = extra->begin();
  while (k != known.end() || e != extra->end()) {
    // Takes the smaller name of the two sides: known "date" and "id" with an unknown "color" come
    // out as color, date, id. On equal names the known member is written and the next line skips
    // the unknown one, so no name appears twice.
    if (e == extra->end() || (k != known.end() && (*k)->name <= e->first)) {
      if (e != extra->end() && (*k)->name == e->first) ++e;
      const Field<R>* f = *k++;
      w.member(f->name, [&](std::string& o, int d) { f->write(r, o, d); });
    } else {
      w.member(e->first, [&](std::string& o, int d) { jsonout::appendRaw(o, e->second, d); });
      ++e;
    }
  }
  w.finish();
}

template <class R>
Result<R> decodeTop(std::string_view text) {
  Path path;
  // The whole text is checked before any member is read, and an error in its structure is returned
  // as such.
  auto structure = jsonin::Structure::check(text);
  if (!structure) return std::unexpected(structure.error());
  R r;
  if (auto st = readRecord(text, r, path); !st) return std::unexpected(st.error());
  return r;
}

template <class R>
Result<std::string> encodeTop(const R& r) {
  std::string out;
  std::string err;
  // Points at a local, so it is set back to null before this function returns. g_reuse is not set
  // here, which makes each record be encoded anew.
  g_encodeError = &err;
  writeRecord(out, 0, r);
  g_encodeError = nullptr;
  if (!err.empty()) return fail(err);
  return out;
}
}  // namespace

Result<Data> decodeData(std::string_view text) { return decodeTop<Data>(text); }
Result<std::string> encodeData(const Data& d) { return encodeTop(d); }

// Writes the same members as encodeData, but hands the text over while it is still being built.
// When an error is returned, the sink may already have received part of the text, so the caller
// must not treat that as a file.
Result<SavedSpans> encodeDataReusing(const Data& d, const OldText& old, uint64_t oldGen, uint64_t newGen,
                                     const TextSink& sink) {
  SavedSpans out;
  Reuse re;
  // An empty function means there is no old file, and a null pointer switches off reuse in the
  // list writer.
  re.old = old ? &old : nullptr;
  re.oldGen = oldGen;
  re.newGen = newGen;
  re.sink = &sink;
  re.spans = &out.spans;
  std::string text;
  // The buffer is handed over only after it has passed a piece, so 64 KiB extra lets a usual
  // record run over without a new allocation.
  text.reserve(kPiece + (1 << 16));
  std::string err;
  g_encodeError = &err;
  g_reuse = &re;
  writeRecord(text, 0, d);
  g_reuse = nullptr;
  g_encodeError = nullptr;
  if (!err.empty()) return fail(err);
  // Sends what is left after the last full piece. The status is looked at only now, because
  // failures of earlier reads and pieces were held in `re` while the walk went on.
  re.flush(text);
  if (!re.status) return std::unexpected(re.status.error());
  out.bytes = re.written;
  return out;
}

// Writes through pointers to the spans held in the data set's lists, so those records must still
// exist and lie where they did during the encode. Without this call the records keep their old
// places.
void SavedSpans::commit() const {
  for (auto& [span, now] : spans) *span = now;
}

template <class R>
Result<R> decodeRecord(std::string_view text) {
  return decodeTop<R>(text);
}
template <class R>
Result<std::string> encodeRecord(const R& r) {
  return encodeTop(r);
}

// The two templates are defined here and not in the header, so each type used from elsewhere must
// be instantiated below. A new record type needs a line of its own, or its users fail to link.
#define TV_RECORD(R)                                    \
  template Result<R> decodeRecord<R>(std::string_view); \
  template Result<std::string> encodeRecord<R>(const R&);
TV_RECORD(Meta)
TV_RECORD(Customer)
TV_RECORD(Machine)
TV_RECORD(Position)
TV_RECORD(Rental)
TV_RECORD(InvoiceItem)
TV_RECORD(Invoice)
TV_RECORD(Payment)
TV_RECORD(Reminder)
TV_RECORD(SentMail)
TV_RECORD(InvoiceTerms)
TV_RECORD(InvoiceSender)
TV_RECORD(Offer)
TV_RECORD(Employee)
TV_RECORD(Rapport)
TV_RECORD(Job)
#undef TV_RECORD
