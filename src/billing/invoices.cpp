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
  inv.due_date = in.due;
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
      it.amount = Amount(p);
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

Status changeInvoice(Data& d, const InvoiceChange& in) {
  Invoice* inv = d.Invoice(in.id);
  if (!inv) return fail("Rechnung nicht gefunden.");
  if (in.refresh && issued(*inv))
    return fail("Die Rechnung ist verschickt, bezahlt, gemahnt oder storniert: ihre Beträge bleiben, wie sie "
                "ausgestellt wurde. Für Korrekturen die Rechnung stornieren und neu erstellen.");
  inv->title = in.title;
  if (!in.date.empty()) inv->date = in.date;
  inv->due_date = in.due;
  inv->intro = in.intro;
  inv->notes = in.notes;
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
      it.amount = Amount(*p);
      it.vat = money::vatClassOf(d, *p);
      it.vat_rate = terms.rateOf(it.vat);
    }
  // a draft taken over again follows the settings in force now
  if (in.refresh) inv->terms = money::termsToKeep(d);
  return {};
}

bool issued(const Invoice& inv) {
  return inv.sent || inv.paid || !inv.payments.empty() || !inv.reminders.empty() || !inv.cancelled.empty();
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
