#include "store/journal.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/secret.h"
#include "store/format.h"
#include "store/money.h"

namespace journal {
namespace {
using nlohmann::json;

std::string totalText(const Data& d, const Invoice& inv) {
  return fmtx::chf(money::chf(money::invoiceTotals(d, inv).total));
}
std::string openText(const Data& d, const Invoice& inv) { return fmtx::chf(money::chf(money::open(d, inv))); }

std::string levelWord(int64_t level) {
  return level <= 1 ? "Zahlungserinnerung" : level == 2 ? "Mahnung" : std::to_string(level - 1) + ". Mahnung";
}

// A payment told apart from the others of its invoice.
std::string paymentKey(const Payment& p) {
  return p.entry_reference + "|" + p.date + "|" + fmtx::chf(p.amount) + "|" + p.reference;
}

// What of the document changed on an invoice: the members its PDF prints.
std::string documentChanges(const Invoice& b, const Invoice& a) {
  std::vector<std::string> parts;
  auto one = [&](const char* name, const std::string& x, const std::string& y) {
    if (x != y) parts.push_back(fmt::format("{}: {} → {}", name, x.empty() ? "–" : x, y.empty() ? "–" : y));
  };
  one("Nummer", b.number, a.number);
  one("Datum", b.date, a.date);
  one("Fällig", b.due_date, a.due_date);
  one("Kunde", std::to_string(b.customer_id), std::to_string(a.customer_id));
  one("Titel", b.title, a.title);
  if (b.intro != a.intro) parts.push_back("Einleitung");
  if (b.items != a.items) parts.push_back("Positionen");
  if (b.terms != a.terms) parts.push_back("MWST-Bedingungen");
  // the sender kept when it is issued is part of issuing, no change
  if (b.sender && b.sender != a.sender) parts.push_back("Absender");
  if (b.addressee && b.addressee != a.addressee) parts.push_back("Empfänger");
  std::string out;
  for (auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

void invoiceEvents(const Data& bd, const Invoice& b, const Data& ad, const Invoice& a, std::vector<Event>& out) {
  const std::string& no = a.number;
  if (a.issued != b.issued && b.issued.empty())
    out.push_back({"Rechnung ausgestellt", no, "", totalText(ad, a), "", a.archive_sha256});
  if (std::string what = documentChanges(b, a); !what.empty())
    out.push_back({b.issued.empty() && b.cancelled.empty() ? "Entwurf geändert" : "Ausgestellte Rechnung geändert", no,
                   totalText(bd, b), totalText(ad, a), what, ""});
  if (a.sent != b.sent)
    out.push_back({a.sent ? "Als verschickt markiert" : "Markierung verschickt zurückgenommen", no, "", "", "", ""});
  for (size_t i = b.mails.size(); i < a.mails.size(); ++i) {
    auto& m = a.mails[i];
    std::string text = "an " + m.to + (m.level > 0 ? " (" + levelWord(m.level) + ")" : "");
    out.push_back({"Per E-Mail verschickt", no, "", "", text, ""});
  }
  // payments: what left the list and what came to it
  std::multiset<std::string> was, is;
  for (auto& p : b.payments) was.insert(paymentKey(p));
  for (auto& p : a.payments) is.insert(paymentKey(p));
  bool paymentsChanged = false;
  for (auto& p : b.payments)
    if (auto it = is.find(paymentKey(p)); it != is.end()) is.erase(it);
    else {
      out.push_back({"Zahlung zurückgenommen", no, openText(bd, b), openText(ad, a),
                     fmt::format("{} CHF {} {}", p.date, fmtx::chf(p.amount), p.reference), ""});
      paymentsChanged = true;
    }
  for (auto& p : a.payments)
    if (auto it = was.find(paymentKey(p)); it != was.end()) was.erase(it);
    else {
      out.push_back({p.amount < 0 ? "Guthaben ausgeglichen" : "Zahlung verbucht", no, openText(bd, b), openText(ad, a),
                     fmt::format("{} CHF {} {}", p.date, fmtx::chf(p.amount), p.reference), ""});
      paymentsChanged = true;
    }
  if (a.paid != b.paid && !paymentsChanged)
    out.push_back({a.paid ? "Als bezahlt markiert" : "Markierung bezahlt zurückgenommen", no, openText(bd, b),
                   openText(ad, a), "", ""});
  for (size_t i = b.reminders.size(); i < a.reminders.size(); ++i) {
    auto& r = a.reminders[i];
    std::string text = fmt::format("Stufe {}, Frist {}", r.level, r.due_date);
    if (r.fee > 0) text += ", Gebühr CHF " + fmtx::chf(r.fee);
    out.push_back({levelWord(r.level) + " erstellt", no, "", "", text, r.archive_sha256});
  }
  if (a.reminders.size() < b.reminders.size())
    out.push_back({"Mahnung entfernt", no, "", "", "", ""});
  if (a.cancelled != b.cancelled)
    out.push_back({a.cancelled.empty() ? "Storno zurückgenommen" : "Rechnung storniert", no, totalText(bd, b),
                   a.cancelled.empty() ? totalText(ad, a) : "0.00", a.cancelled, ""});
  if (a.notes != b.notes)
    out.push_back({"Bemerkung geändert", no, fmtx::firstChars(b.notes, 200), fmtx::firstChars(a.notes, 200), "", ""});
  if (a.internal_notes != b.internal_notes)
    out.push_back({"Interne Notiz geändert", no, fmtx::firstChars(b.internal_notes, 200),
                   fmtx::firstChars(a.internal_notes, 200), "", ""});
}

// The invoice as a draft: the document without what issuing, sending, paying and reminding add.
Invoice draftOf(const Invoice& inv) {
  Invoice d = inv;
  d.issued.clear();
  d.archive.clear();
  d.archive_sha256.clear();
  d.sent = d.paid = false;
  d.mails.clear();
  d.payments.clear();
  d.reminders.clear();
  d.cancelled.clear();
  return d;
}

// The settings that change what invoices charge.
constexpr const char* kVatSettings[] = {"vat_rate", "vat_rate_reduced", "vat_no", "round5"};

std::string settingOf(const RawMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? "" : settingText(it->second);
}
}  // namespace

std::vector<Event> changes(const Data& before, const Data& after) {
  std::vector<Event> out;
  std::map<int64_t, const Invoice*> was;
  for (auto& inv : before.invoices) was.emplace(inv.id, &inv);
  for (auto& a : after.invoices) {
    auto it = was.find(a.id);
    if (it == was.end()) {
      std::string text = "";
      if (a.replaces != 0)
        if (const Invoice* old = before.Invoice(a.replaces)) text = "ersetzt die stornierte Rechnung " + old->number;
      out.push_back({"Rechnung erstellt", a.number, "", totalText(after, a), text, ""});
      // made and, in the same change, issued or paid: those steps against its draft
      invoiceEvents(before, draftOf(a), after, a, out);
      continue;
    }
    const Invoice& b = *it->second;
    was.erase(it);
    if (&b == &a || b == a) continue;
    invoiceEvents(before, b, after, a, out);
  }
  for (auto& inv : before.invoices)
    if (was.contains(inv.id))
      out.push_back({inv.issued.empty() && inv.cancelled.empty() ? "Entwurf gelöscht" : "Rechnung entfernt", inv.number,
                     totalText(before, inv), "", "die Nummer wird nicht mehr vergeben", ""});
  for (const char* key : kVatSettings) {
    std::string x = settingOf(before.settings, key), y = settingOf(after.settings, key);
    if (x != y) out.push_back({"MWST-Einstellung geändert", "", x, y, key, ""});
  }
  // input tax of a period, as the user took it from the books
  for (auto& [key, value] : after.settings)
    if (key.starts_with("input_tax_")) {
      auto b = before.settings.find(key);
      if (b == before.settings.end() || b->second != value)
        out.push_back({"Vorsteuer erfasst", "", b == before.settings.end() ? "" : b->second, value, key.substr(10), ""});
    }
  return out;
}

namespace {
json entryJson(const Entry& e) {
  return json{{"nr", e.seq},         {"zeit", e.at},         {"was", e.e.what},   {"rechnung", e.e.number},
              {"vorher", e.e.before}, {"nachher", e.e.after}, {"text", e.e.text},  {"dokument", e.e.doc},
              {"vorgaenger", e.prev}};
}
std::string dumped(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The number and hash a line names, read without checking it (to go on from a journal that
// holds a changed line: the check on the page names it).
bool peek(std::string_view line, int64_t& seq, std::string& hash) {
  auto j = json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("nr") || !j["nr"].is_number_integer()) return false;
  seq = j["nr"].get<int64_t>();
  hash = j.value("hash", "");
  return true;
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!l.empty()) out.push_back(l);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}
}  // namespace

std::string lineOf(Entry& e) {
  json j = entryJson(e);
  e.hash = secret::sha256Hex(dumped(j));
  j["hash"] = e.hash;
  return dumped(j);
}

Result<Entry> readLine(std::string_view line) {
  auto j = json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("kein Eintrag");
  Entry e;
  try {
    e.seq = j.at("nr").get<int64_t>();
    e.at = j.at("zeit").get<std::string>();
    e.e.what = j.at("was").get<std::string>();
    e.e.number = j.at("rechnung").get<std::string>();
    e.e.before = j.at("vorher").get<std::string>();
    e.e.after = j.at("nachher").get<std::string>();
    e.e.text = j.at("text").get<std::string>();
    e.e.doc = j.at("dokument").get<std::string>();
    e.prev = j.at("vorgaenger").get<std::string>();
    e.hash = j.at("hash").get<std::string>();
  } catch (const json::exception&) {
    return fail("unvollständiger Eintrag");
  }
  if (j.size() != 10) return fail("unbekannte Angaben im Eintrag");
  if (secret::sha256Hex(dumped(entryJson(e))) != e.hash) return fail("Inhalt passt nicht zur Prüfsumme");
  return e;
}

Check verify(std::string_view text, std::string_view newest) {
  Check c;
  int64_t lastSeq = 0;
  std::string lastHash;
  std::map<int64_t, std::string> hashes;
  auto bad = [&](int64_t seq, std::string why) {
    c.intact = false;
    c.firstBad = seq;
    c.why = std::move(why);
  };
  for (auto line : linesOf(text)) {
    auto e = readLine(line);
    if (!e) {
      int64_t seq = 0;
      std::string h;
      if (!peek(line, seq, h)) seq = lastSeq + 1;
      bad(seq, fmt::format("Eintrag {} wurde verändert ({}).", seq, e.error().msg));
      return c;
    }
    if (e->seq != lastSeq + 1) {
      bad(e->seq, e->seq > lastSeq + 1 ? fmt::format("Vor Eintrag {} fehlen Einträge.", e->seq)
                                       : fmt::format("Eintrag {} steht nicht an seinem Platz.", e->seq));
      return c;
    }
    if (e->prev != lastHash) {
      bad(e->seq, fmt::format("Eintrag {} passt nicht zum Eintrag davor.", e->seq));
      return c;
    }
    lastSeq = e->seq;
    lastHash = e->hash;
    hashes[e->seq] = e->hash;
    ++c.count;
  }
  if (!newest.empty()) {
    int64_t seq = 0;
    std::string h;
    if (peek(newest, seq, h)) {
      auto it = hashes.find(seq);
      if (it == hashes.end()) bad(0, fmt::format("Am Ende fehlen Einträge (bis Nr. {}).", seq));
      else if (it->second != h) bad(seq, fmt::format("Eintrag {} ist nicht der, den die Daten kennen.", seq));
    }
  }
  return c;
}

std::vector<Entry> entries(std::string_view text) {
  std::vector<Entry> out;
  for (auto line : linesOf(text))
    if (auto e = readLine(line)) out.push_back(std::move(*e));
  return out;
}

Status File::open(const std::vector<std::string>& pending) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path_, ec);
  if (ec) size = 0;
  if (size > 0) {
    // only the end is read: a long journal costs a start nothing
    auto reader = fsx::FileReader::open(path_);
    if (!reader) return std::unexpected(reader.error());
    std::string tail;
    uint64_t from = size;
    // enough of the end to hold the last complete line, from the line break before it
    auto lastLineHeld = [&] {
      size_t end = tail.rfind('\n');
      if (end == std::string::npos) return false;
      return from == 0 || (end > 0 && tail.rfind('\n', end - 1) != std::string::npos);
    };
    while (from > 0 && !lastLineHeld()) {
      uint64_t step = std::min<uint64_t>(from, 64 * 1024);
      from -= step;
      std::string piece;
      if (auto st = reader->appendAt(from, static_cast<size_t>(step), piece); !st) return st;
      tail = piece + tail;
    }
    size_t end = tail.rfind('\n');
    uint64_t keep = end == std::string::npos ? 0 : from + end + 1;
    if (keep != size) {
      // a line half-written when the program stopped: its entry is in the data file still
      logx::info("Journal: unvollständige letzte Zeile ({} Bytes) abgeschnitten", size - keep);
      std::filesystem::resize_file(path_, keep, ec);
      if (ec) return fail("Das Journal kann nicht geschrieben werden: " + ec.message());
    }
    if (end != std::string::npos) {
      std::string_view t = std::string_view(tail).substr(0, end);
      size_t start = t.rfind('\n');
      std::string_view last = start == std::string_view::npos ? t : t.substr(start + 1);
      if (!peek(last, fileSeq_, fileHash_)) logx::info("Journal: letzter Eintrag nicht lesbar");
    }
  }
  nextSeq_ = fileSeq_;
  nextPrev_ = fileHash_;
  for (auto& line : pending) {
    int64_t seq = 0;
    std::string h;
    if (peek(line, seq, h) && seq > nextSeq_) {
      nextSeq_ = seq;
      nextPrev_ = h;
    }
  }
  return append(pending);
}

std::vector<std::string> File::chain(const std::vector<Event>& events, const std::string& at) {
  std::vector<std::string> out;
  for (auto& ev : events) {
    Entry e{nextSeq_ + 1, at, ev, nextPrev_, ""};
    out.push_back(lineOf(e));
    nextSeq_ = e.seq;
    nextPrev_ = e.hash;
  }
  return out;
}

std::vector<std::string> File::pendingWith(const std::vector<std::string>& carried,
                                           const std::vector<std::string>& lines) const {
  std::vector<std::string> out;
  for (auto& line : carried) {
    int64_t seq = 0;
    std::string h;
    if (peek(line, seq, h) && seq > fileSeq_) out.push_back(line);
  }
  out.insert(out.end(), lines.begin(), lines.end());
  if (out.empty() && !carried.empty()) out.push_back(carried.back());
  return out;
}

Status File::append(const std::vector<std::string>& pending) {
  std::string text;
  int64_t seq = fileSeq_;
  std::string hash = fileHash_;
  for (auto& line : pending) {
    int64_t s = 0;
    std::string h;
    if (!peek(line, s, h) || s <= seq) continue;
    text += line;
    text += '\n';
    seq = s;
    hash = h;
  }
  if (text.empty()) return {};
  if (auto st = fsx::appendFile(path_, text, 0600); !st) return st;
  fileSeq_ = seq;
  fileHash_ = hash;
  return {};
}
}  // namespace journal
