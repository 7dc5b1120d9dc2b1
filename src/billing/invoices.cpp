#include "billing/invoices.h"

#include <algorithm>
#include <vector>

#include "billing/numbering.h"
#include "documents/doc_model.h"
#include "documents/words.h"
#include "store/format.h"
#include "store/invoicing.h"
#include "store/money.h"

namespace billing {
namespace {
// Payments recorded by marking an invoice paid carry this entry reference prefix.
constexpr std::string_view kByHand = "von-hand-";

// The rentals the invoice billed count as not billed again.
void releaseRentals(Data& d, const Invoice& inv) {
  std::set<int64_t> ids;
  for (auto& item : inv.items) ids.insert(item.rental_id);
  for (auto rit = d.rentals.begin(); rit != d.rentals.end(); ++rit)
    if (ids.contains(rit->id) && rit->billed) d.rentals.mut(rit).billed = false;
}
}  // namespace

Result<int64_t> createInvoice(Data& d, const NewInvoice& in) {
  if (in.positions.empty()) return fail("Bitte mindestens eine Position auswählen.");
  if (!d.Customer(in.customerId)) return fail("Kunde nicht gefunden.");
  Invoice inv;
  inv.date = in.date.empty() ? in.today : in.date;
  if (!fmtx::isDate(inv.date)) return fail("Bitte ein gültiges Rechnungsdatum eintragen.");
  auto due = dueDateFor(d, inv.date, in.due);
  if (!due) return std::unexpected(due.error());
  inv.due_date = *due;
  inv.id = d.NewID();
  inv.number = nextInvoiceNumber(d, inv.date);
  inv.customer_id = in.customerId;
  inv.intro = in.intro;
  inv.created_at = in.now;
  inv.title = !in.year.empty() && in.year != "0" ? "Jahresrechnung " + in.year : "Rechnung";
  // the rates in force now stay with each item
  const money::Terms terms = money::currentTerms(d);
  // a labour row without a text of its own is named in the customer's language
  const std::string labour(documents::word(documents::customerLanguage(d.Customer(in.customerId)), documents::Word::LabourHours));
  std::vector<Records<Rental>::const_iterator> fullyTaken;
  for (auto rit = d.rentals.begin(); rit != d.rentals.end(); ++rit) {
    const Rental& rt = *rit;
    if (rt.customer_id != in.customerId) continue;
    size_t taken = 0;
    for (auto& p : rt.positions) {
      if (!in.positions.contains({rt.id, p.id})) continue;
      ++taken;
      InvoiceItem it;
      it.rental_id = rt.id;
      it.position_id = p.id;
      it.date = p.date;
      it.text = positionLabel(d, p, true, labour);
      it.quantity = p.quantity;
      it.unit = p.unit;
      it.rate = p.rate;
      it.machine_id = p.machine_id;
      it.kind = p.kind;
      it.amount = Amount(d, p);
      it.vat = money::vatClassOf(d, p);
      it.vat_rate = terms.rateOf(it.vat);
      inv.items.push_back(std::move(it));
    }
    if (taken > 0 && taken == rt.positions.size()) fullyTaken.push_back(rit);
  }
  if (inv.items.empty()) return fail("Die gewählten Positionen wurden nicht gefunden.");
  if (d.Setting("auto_bill_on_invoice") == "ja")
    for (auto rit : fullyTaken) d.rentals.mut(rit).billed = true;
  std::stable_sort(inv.items.begin(), inv.items.end(), [](auto& a, auto& b) { return a.date < b.date; });
  // a rental's description stands above its items (again where another rental's come between)
  int64_t lastRental = -1;
  for (auto& it : inv.items) {
    if (it.rental_id == lastRental) continue;
    lastRental = it.rental_id;
    if (const Rental* rt = std::as_const(d).Rental(it.rental_id)) it.heading = rt->description;
  }
  inv.terms = money::termsToKeep(d);
  int64_t id = inv.id;
  d.invoices.push_back(std::move(inv));
  return id;
}

Result<std::string> dueDateFor(const Data& d, const std::string& date, const std::string& typed) {
  if (typed.empty()) return fmtx::addDays(date, paymentDays(d));
  if (!fmtx::isDate(typed)) return fail("Bitte ein gültiges Fälligkeitsdatum eintragen.");
  if (typed < date) return fail("Das Fälligkeitsdatum darf nicht vor dem Rechnungsdatum liegen.");
  return typed;
}

std::string issuedRefusal(const Invoice& inv) {
  return "Die Rechnung " + inv.number + " ist ausgestellt (verschickt, gedruckt, bezahlt oder gemahnt) und bleibt, "
         "wie sie ausgestellt wurde; nur die interne Notiz lässt sich ändern. Für eine Korrektur: „Stornieren und neu "
         "ausstellen“.";
}

Status changeInvoice(Data& d, const InvoiceChange& in) {
  Invoice* inv = d.Invoice(in.id);
  if (!inv) return fail("Rechnung nicht gefunden.");
  if (issued(*inv)) {
    // only what the document does not print: everything else sent must be what it holds
    auto differs = [](const std::optional<std::string>& v, const std::string& stored) { return v && *v != stored; };
    bool itemsDiffer = std::any_of(in.itemTexts.begin(), in.itemTexts.end(), [&](auto& e) {
      return e.first < inv->items.size() && inv->items[e.first].text != e.second;
    });
    if (in.refresh || differs(in.title, inv->title) || (in.date && !in.date->empty() && *in.date != inv->date) ||
        (in.due && !in.due->empty() && *in.due != inv->due_date) || differs(in.intro, inv->intro) ||
        differs(in.notes, inv->notes) || itemsDiffer)
      return fail(issuedRefusal(*inv));
    if (in.internal) inv->internal_notes = *in.internal;
    return {};
  }
  std::string date = in.date && !in.date->empty() ? *in.date : inv->date;
  if (!fmtx::isDate(date)) return fail("Bitte ein gültiges Rechnungsdatum eintragen.");
  std::string due = inv->due_date;
  if (in.due || date != inv->date) {
    auto checked = dueDateFor(d, date, in.due ? *in.due : (date != inv->date ? "" : inv->due_date));
    if (!checked) return std::unexpected(checked.error());
    due = *checked;
  }
  if (in.title) inv->title = *in.title;
  inv->date = date;
  inv->due_date = due;
  if (in.intro) inv->intro = *in.intro;
  if (in.notes) inv->notes = *in.notes;
  if (in.internal) inv->internal_notes = *in.internal;
  for (auto& [j, text] : in.itemTexts)
    if (j < inv->items.size()) inv->items[j].text = text;
  const money::Terms terms = money::currentTerms(d);
  if (in.refresh)
    for (auto& it : inv->items) {
      const Rental* rt = std::as_const(d).Rental(it.rental_id);
      if (!rt) continue;
      auto p = std::find_if(rt->positions.begin(), rt->positions.end(), [&](auto& x) { return x.id == it.position_id; });
      if (p == rt->positions.end()) continue;
      it.date = p->date;
      it.quantity = p->quantity;
      it.unit = p->unit;
      it.rate = p->rate;
      it.amount = Amount(d, *p);
      it.vat = money::vatClassOf(d, *p);
      it.vat_rate = terms.rateOf(it.vat);
    }
  // a draft taken over again follows the settings in force now
  if (in.refresh) inv->terms = money::termsToKeep(d);
  return {};
}

Status issueInvoice(Data& d, int64_t id, const std::string& now) {
  Invoice* inv = d.Invoice(id);
  if (!inv) return fail("Rechnung nicht gefunden.");
  if (inv->issued.empty()) inv->issued = now;
  return {};
}

Result<int64_t> cancelAndReissue(Data& d, int64_t id, const std::string& today, const std::string& now) {
  const Invoice* old = std::as_const(d).Invoice(id);
  if (!old) return fail("Rechnung nicht gefunden.");
  if (!issued(*old) || !old->cancelled.empty())
    return fail("Nur eine ausgestellte, nicht stornierte Rechnung kann storniert und neu ausgestellt werden.");
  // the rentals it billed stay billed: the new invoice bills them
  std::set<int64_t> billed;
  for (auto& r : d.rentals)
    if (r.billed) billed.insert(r.id);
  Invoice next;
  next.customer_id = old->customer_id;
  next.title = old->title;
  next.intro = old->intro;
  next.items = old->items;
  if (auto st = cancelInvoice(d, id, today); !st) return std::unexpected(st.error());
  for (auto rit = d.rentals.begin(); rit != d.rentals.end(); ++rit)
    if (billed.contains(rit->id) && !rit->billed) d.rentals.mut(rit).billed = true;
  next.id = d.NewID();
  next.date = today;
  next.due_date = fmtx::addDays(today, paymentDays(d));
  next.number = nextInvoiceNumber(d, next.date);
  next.created_at = now;
  next.replaces = id;
  // a new document: the settings of its day
  const money::Terms terms = money::currentTerms(d);
  for (auto& it : next.items)
    if (!it.vat.empty()) it.vat_rate = terms.rateOf(it.vat);
  next.terms = money::termsToKeep(d);
  int64_t newId = next.id;
  d.invoices.push_back(std::move(next));
  return newId;
}

bool issued(const Invoice& inv) {
  return !inv.issued.empty() || inv.sent || !inv.mails.empty() || inv.paid || !inv.payments.empty() ||
         !inv.reminders.empty() || !inv.cancelled.empty();
}

std::string numberShown(const Invoice& inv) {
  return inv.cancelled.empty() ? inv.number : inv.number + " (storniert)";
}

Status setInvoiceSent(Data& d, int64_t id, bool value) {
  Invoice* inv = d.Invoice(id);
  if (!inv) return fail("Rechnung nicht gefunden.");
  inv->sent = value;
  return {};
}

Status markPaid(Data& d, int64_t id, const std::string& date) {
  Invoice* inv = d.Invoice(id);
  if (!inv) return fail("Rechnung nicht gefunden.");
  if (!inv->cancelled.empty()) return fail("Die Rechnung ist storniert.");
  if (!fmtx::isDate(date)) return fail("Bitte das Datum der Zahlung angeben.");
  if (date < inv->date) return fail("Das Zahlungsdatum darf nicht vor dem Rechnungsdatum liegen.");
  if (inv->paid) return {};
  money::Rappen rest = money::open(d, *inv);
  if (rest > 0) {
    // known as a payment entered here: taken back with the mark, never matched to a bank entry
    std::string ref = std::string(kByHand) + std::to_string(inv->id) + "-" + std::to_string(inv->payments.size() + 1);
    inv->payments.push_back({date, money::chf(rest), "von Hand als bezahlt markiert", ref, {}});
  }
  inv->paid = true;
  return {};
}

Status markUnpaid(Data& d, int64_t id) {
  Invoice* inv = d.Invoice(id);
  if (!inv) return fail("Rechnung nicht gefunden.");
  std::erase_if(inv->payments, [](const Payment& p) { return p.entry_reference.starts_with(kByHand); });
  inv->paid = false;
  return {};
}

Result<std::string> cancelInvoice(Data& d, int64_t id, const std::string& today) {
  auto it = std::find_if(d.invoices.begin(), d.invoices.end(), [&](auto& x) { return x.id == id; });
  if (it == d.invoices.end()) return fail("Rechnung nicht gefunden.");
  if (!it->cancelled.empty()) return fail("Die Rechnung ist schon storniert.");
  if (money::paid(*it) > 0)
    return fail("Auf der Rechnung sind Zahlungen verbucht; sie kann nicht storniert werden.");
  Invoice& inv = d.invoices.mut(it);
  inv.cancelled = today;
  inv.paid = false;
  releaseRentals(d, inv);
  return inv.number;
}

Result<std::string> deleteInvoice(Data& d, int64_t id, bool release) {
  auto it = std::find_if(d.invoices.begin(), d.invoices.end(), [&](auto& x) { return x.id == id; });
  if (it == d.invoices.end()) return fail("Rechnung nicht gefunden.");
  if (issued(*it))
    return fail("Die Rechnung " + it->number + " ist verschickt, bezahlt, gemahnt oder storniert und bleibt "
                "mit ihrer Nummer erhalten. Sie kann storniert werden.");
  std::string number = it->number;
  if (release) releaseRentals(d, *it);
  d.invoices.erase(it);
  return number;
}
}  // namespace billing
