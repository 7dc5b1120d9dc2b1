#include "billing/payments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include "documents/doc_model.h"
#include "documents/words.h"
#include "store/format.h"
#include "store/invoicing.h"
#include "store/money.h"

namespace billing {
namespace {
using money::Rappen;

// True when `number` stands in `text` as a word of its own (no letter or digit glued to it).
bool standsIn(std::string_view text, std::string_view number) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = text.find(number); at != std::string_view::npos; at = text.find(number, at + 1)) {
    bool before = at > 0 && word(text[at - 1]);
    bool after = at + number.size() < text.size() && word(text[at + number.size()]);
    if (!before && !after) return true;
  }
  return false;
}

// The invoice whose number stands in the text, when exactly one does.
const Invoice* byNumberInText(const Data& d, std::string_view text) {
  if (text.empty()) return nullptr;
  const Invoice* found = nullptr;
  for (auto& inv : d.invoices) {
    // a bare "7" would stand in every text with a lone 7 in it
    if (inv.number.size() < 3 || !standsIn(text, inv.number)) continue;
    if (found && found->id != inv.id) return nullptr;
    found = &inv;
  }
  return found;
}
}  // namespace

std::unordered_set<std::string> bookedEntries(const Data& d) {
  std::unordered_set<std::string> booked;
  for (auto& inv : d.invoices)
    for (auto& p : inv.payments) booked.insert(p.entry_reference);
  return booked;
}

bool wentOut(const Invoice& inv) { return inv.sent || !inv.mails.empty(); }

const std::string& dueDateOf(const Invoice& inv) {
  return inv.reminders.empty() ? inv.due_date : inv.reminders.back().due_date;
}

bool overdue(const Invoice& inv, std::string_view today) {
  const std::string& due = dueDateOf(inv);
  // a credit note asks for nothing, so it is never late
  return !inv.paid && inv.cancelled.empty() && !due.empty() && due < today && money::itemsNet(inv) >= 0;
}

const char* stateText(MatchState s) {
  switch (s) {
    case MatchState::Fits: return "passt";
    case MatchState::Differs: return "Betrag weicht ab";
    case MatchState::AlreadyPaid: return "bereits bezahlt";
    case MatchState::Unmatched: return "nicht zugeordnet";
    case MatchState::Seen: return "schon eingelesen";
  }
  return "";
}

std::vector<PaymentMatch> matchPayments(const Data& d, const std::vector<BankCredit>& credits) {
  std::unordered_map<std::string, const Invoice*> byRef;
  for (auto& inv : d.invoices) {
    auto refs = documents::invoiceReferences(inv);
    byRef.emplace(refs.qrr, &inv);
    if (!refs.scor.empty()) byRef.emplace(refs.scor, &inv);
  }
  std::unordered_set<std::string> booked = bookedEntries(d);
  std::unordered_set<std::string> inThisList;
  std::vector<PaymentMatch> out;
  out.reserve(credits.size());
  for (auto& c : credits) {
    PaymentMatch m;
    m.credit = c;
    const Invoice* inv = nullptr;
    if (auto it = c.reference.empty() ? byRef.end() : byRef.find(c.reference); it != byRef.end()) inv = it->second;
    if (!inv) inv = byNumberInText(d, c.text);
    if (inv) m.invoiceId = inv->id;
    bool seen = booked.contains(c.entryRef) || !inThisList.insert(c.entryRef).second;
    if (seen) {
      m.state = MatchState::Seen;
    } else if (c.currency != "CHF") {
      m.state = MatchState::Unmatched;
      m.invoiceId = 0;
      m.note = "Währung " + (c.currency.empty() ? std::string("unbekannt") : c.currency);
    } else if (!inv) {
      m.state = MatchState::Unmatched;
    } else if (Rappen open = money::open(d, *inv); open <= 0) {
      m.state = MatchState::AlreadyPaid;
      if (!inv->cancelled.empty()) m.note = "Rechnung storniert";
    } else {
      int64_t got = money::rappen(c.amount);
      money::Rappen fees = money::reminderFees(*inv);
      auto chf = [](int64_t r) { return "CHF " + fmtx::chf(money::chf(r)); };
      // what a reminder asked for (fees included) fits as well, and says so
      if (got == open) {
        m.state = MatchState::Fits;
      } else if (fees > 0 && got == open + fees) {
        m.state = MatchState::Fits;
        m.note = std::string("inkl. ") + (inv->reminders.size() > 1 ? "Mahngebühren " : "Mahngebühr ") + chf(fees);
      } else {
        m.state = MatchState::Differs;
        m.note = got < open ? "Teilzahlung, Rest " + chf(open - got) : chf(got - open) + " mehr als offen";
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

Result<BookingResult> bookPayments(Data& d, const std::vector<PaymentBooking>& in) {
  for (auto& b : in) {
    if (!fmtx::isDate(b.date)) return fail("Ungültiges Buchungsdatum «" + b.date + "».");
    if (!(b.amount > 0) || !inputInRange(b.amount)) return fail("Ungültiger Betrag einer Zahlung.");
    if (b.entryRef.empty()) return fail("Einer Zahlung fehlt die Referenz der Bank.");
  }
  std::unordered_set<std::string> booked = bookedEntries(d);
  BookingResult r;
  std::set<int64_t> touched;
  for (auto& b : in) {
    ::Invoice* inv = b.invoiceId ? d.Invoice(b.invoiceId) : nullptr;
    if (!inv) {
      ++r.noInvoice;
      continue;
    }
    if (!booked.insert(b.entryRef).second) {
      ++r.skipped;
      continue;
    }
    inv->payments.push_back({b.date, money::chf(money::rappen(b.amount)), b.reference, b.entryRef, {}});
    touched.insert(inv->id);
    ++r.booked;
  }
  for (int64_t id : touched) {
    ::Invoice* inv = d.Invoice(id);
    if (inv->paid) continue;
    if (inv->cancelled.empty() && money::paid(*inv) >= money::invoiceTotals(d, *inv).total) {
      inv->paid = true;
      ++r.paid;
    }
  }
  return r;
}

Result<money::Rappen> settleCredit(Data& d, int64_t creditId, const std::string& date, int64_t against) {
  const ::Invoice* note = std::as_const(d).Invoice(creditId);
  if (!note) return fail("Rechnung nicht gefunden.");
  Rappen owed = money::credit(d, *note);
  if (owed <= 0) return fail("Die Gutschrift " + note->number + " ist schon ausgeglichen.");
  if (!fmtx::isDate(date)) return fail("Bitte das Datum eintragen.");
  if (date < note->date) return fail("Das Datum darf nicht vor dem Datum der Gutschrift liegen.");
  std::string ref = "guthaben-" + std::to_string(creditId) + "-" + std::to_string(note->payments.size() + 1);
  if (against == 0) {
    ::Invoice* n = d.Invoice(creditId);
    n->payments.push_back({date, -money::chf(owed), "Guthaben ausbezahlt", ref, {}});
    n->paid = true;
    return owed;
  }
  const ::Invoice* other = std::as_const(d).Invoice(against);
  if (!other || other->customer_id != note->customer_id)
    return fail("Verrechnen geht nur mit einer Rechnung desselben Kunden.");
  Rappen open = money::open(d, *other);
  if (open <= 0) return fail("Die Rechnung " + other->number + " ist nicht offen.");
  if (date < other->date) return fail("Das Datum darf nicht vor dem Datum der Rechnung " + other->number + " liegen.");
  Rappen amount = std::min(owed, open);
  std::string noteNumber = note->number, otherNumber = other->number;
  ::Invoice* n = d.Invoice(creditId);
  n->payments.push_back({date, -money::chf(amount), "verrechnet mit Rechnung " + otherNumber, ref, {}});
  if (amount == owed) n->paid = true;
  ::Invoice* o = d.Invoice(against);
  o->payments.push_back({date, money::chf(amount), "Gutschrift " + noteNumber + " verrechnet", ref + "-r", {}});
  if (amount == open) o->paid = true;
  return amount;
}

std::string reminderTitle(int64_t level, std::string_view lang) {
  using documents::Word;
  return std::string(documents::word(lang, level <= 1 ? Word::Reminder1 : level == 2 ? Word::Reminder2 : Word::Reminder3));
}

std::string reminderFileName(const Data& d, const Invoice& inv, int64_t level) {
  std::string lang = documents::customerLanguage(d.Customer(inv.customer_id));
  std::string kind = reminderTitle(level, lang);
  // "2. Mahnung" is named "Mahnung-2" in a file name
  if (level >= 3 && kind.size() > 3 && kind[0] >= '0' && kind[0] <= '9' && kind.substr(1, 2) == ". ")
    kind = kind.substr(3) + "-" + kind.substr(0, 1);
  return documents::pdfFileName(kind, inv.number, d.CustomerName(inv.customer_id)) + ".pdf";
}

int64_t nextReminderLevel(const Data& d, const Invoice& inv, std::string_view today) {
  if (!wentOut(inv) || inv.reminders.size() >= 3 || !overdue(inv, today) || money::open(d, inv) <= 0) return 0;
  return static_cast<int64_t>(inv.reminders.size()) + 1;
}

Result<ReminderDraft> nextReminder(const Data& d, int64_t invoiceId, const std::string& today) {
  const ::Invoice* inv = d.Invoice(invoiceId);
  if (!inv) return fail("Rechnung nicht gefunden.");
  int64_t level = nextReminderLevel(d, *inv, today);
  if (level == 0) {
    if (inv->reminders.size() >= 3) return fail("Die Rechnung hat schon drei Mahnstufen.");
    if (!inv->cancelled.empty()) return fail("Die Rechnung ist storniert.");
    if (money::open(d, *inv) <= 0) return fail("Die Rechnung ist bezahlt.");
    if (!wentOut(*inv))
      return fail("Die Rechnung " + inv->number + " wurde noch nicht verschickt; eine Mahnung gibt es erst für eine "
                  "verschickte Rechnung. Falls sie schon beim Kunden ist: zuerst „Als verschickt markieren“.");
    return fail("Die Rechnung ist noch nicht überfällig.");
  }
  ReminderDraft r;
  r.level = level;
  r.date = today;
  r.dueDate = fmtx::addDays(today, paymentDays(d));
  // the first reminder is a friendly one without fee; the fee of the settings from the second
  double fee = fmtx::parseNum(d.Setting("reminder_fee"));
  r.fee = level >= 2 && fee > 0 && inputInRange(fee) ? money::chf(money::rappen(fee)) : 0;
  return r;
}

Result<int64_t> addReminder(Data& d, int64_t invoiceId, const ReminderDraft& in, const std::string& today) {
  auto next = nextReminder(d, invoiceId, today);
  if (!next) return std::unexpected(next.error());
  if (in.level != next->level)
    return fail("Die Rechnung steht jetzt bei einer anderen Mahnstufe; bitte die Vorschau neu öffnen.");
  if (!fmtx::isDate(in.date)) return fail("Bitte das Datum der Mahnung eintragen.");
  if (!fmtx::isDate(in.dueDate)) return fail("Bitte das neue Zahlungsziel eintragen.");
  if (in.dueDate < in.date) return fail("Das neue Zahlungsziel darf nicht vor dem Datum der Mahnung liegen.");
  if (!(in.fee >= 0)) return fail("Die Mahngebühr darf nicht negativ sein.");
  if (!inputInRange(in.fee)) return fail(outOfRangeText("Die Mahngebühr"));
  ::Invoice* inv = d.Invoice(invoiceId);
  inv->reminders.push_back({in.level, in.date, in.dueDate, money::chf(money::rappen(in.fee)), {}, {}, {}});
  return in.level;
}

Result<int64_t> addReminder(Data& d, int64_t invoiceId, const std::string& today) {
  auto next = nextReminder(d, invoiceId, today);
  if (!next) return std::unexpected(next.error());
  return addReminder(d, invoiceId, *next, today);
}

double reminderAmount(const Data& d, const Invoice& inv, int64_t level) {
  return money::chf(money::add(money::open(d, inv), money::reminderFees(inv, level)));
}

std::string reminderText(const Data& d, int64_t level, std::string_view lang, const std::string& dueDate) {
  using documents::Word;
  Word text = level <= 1 ? Word::ReminderText1 : level == 2 ? Word::ReminderText2 : Word::ReminderText3;
  return documents::word(lang, text, {fmtx::date(dueDate, fmtx::dateFormat(d.Setting("date_format")))});
}

documents::ReminderLetter reminderLetter(const Data& d, const Invoice& inv, const Reminder& reminder, documents::DocLogos logos) {
  documents::ReminderLetter r;
  r.doc = documents::invoiceDoc(d, inv, std::move(logos));
  using documents::Word;
  const std::string& lang = r.doc.Lang;
  r.title = reminderTitle(reminder.level, lang);
  r.date = reminder.date;
  r.due = reminder.due_date;
  r.invoiceTotal = money::chf(r.doc.Sum.total);
  for (auto& p : inv.payments) r.payments.push_back({p.date, p.amount});
  r.open = money::chf(money::open(d, inv));
  r.fees = money::chf(money::reminderFees(inv, reminder.level));
  auto charged = std::count_if(inv.reminders.begin(), inv.reminders.end(),
                               [&](const Reminder& e) { return e.level <= reminder.level && e.fee > 0; });
  r.feeLabel = documents::word(lang, charged > 1 ? Word::ReminderFees : Word::ReminderFee);
  r.amount = reminderAmount(d, inv, reminder.level);
  r.text = reminderText(d, reminder.level, lang, reminder.due_date);
  // the payer's software learns the reminder's deadline, counted from the invoice's date as the
  // invoice's own terms were
  if (r.doc.QR)
    r.doc.QR->BillInfo = documents::billingInformation(inv, r.doc.Sum, money::termsOf(d, inv).vatNo,
                                                       fmtx::daysBetween(inv.date, reminder.due_date).value_or(-1));
  return r;
}
}  // namespace billing
