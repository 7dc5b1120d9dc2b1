#include "billing/invoices.h"

#include <algorithm>
#include <vector>

#include "billing/numbering.h"
#include "store/invoicing.h"
#include "store/value_ops.h"

namespace billing {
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
      it.text = positionLabel(d, p, true);
      it.quantity = p.quantity;
      it.unit = p.unit;
      it.rate = p.rate;
      it.machine_id = p.machine_id;
      it.kind = p.kind;
      it.amount = Amount(p);
      inv.items.push_back(std::move(it));
    }
    if (taken > 0 && taken == rt.positions.size()) fullyTaken.push_back(rit);
  }
  if (inv.items.empty()) return fail("Die gewählten Positionen wurden nicht gefunden.");
  if (d.Setting("auto_bill_on_invoice") == "ja")
    for (auto rit : fullyTaken) d.rentals.mut(rit).billed = true;
  std::stable_sort(inv.items.begin(), inv.items.end(), [](auto& a, auto& b) { return a.date < b.date; });
  int64_t id = inv.id;
  d.invoices.push_back(std::move(inv));
  return id;
}

Status changeInvoice(Data& d, const InvoiceChange& in) {
  Invoice* inv = d.Invoice(in.id);
  if (!inv) return fail("Rechnung nicht gefunden.");
  inv->title = in.title;
  if (!in.date.empty()) inv->date = in.date;
  inv->due_date = in.due;
  inv->intro = in.intro;
  inv->notes = in.notes;
  for (auto& [j, text] : in.itemTexts)
    if (j < inv->items.size()) inv->items[j].text = text;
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
    }
  return {};
}

Status setInvoiceFlag(Data& d, int64_t id, InvoiceFlag flag, bool value) {
  Invoice* inv = d.Invoice(id);
  if (!inv) return fail("Rechnung nicht gefunden.");
  (flag == InvoiceFlag::Sent ? inv->sent : inv->paid) = value;
  return {};
}

Result<std::string> deleteInvoice(Data& d, int64_t id, bool release) {
  auto it = std::find_if(d.invoices.begin(), d.invoices.end(), [&](auto& x) { return x.id == id; });
  if (it == d.invoices.end()) return fail("Rechnung nicht gefunden.");
  std::string number = it->number;
  if (release) {
    std::set<int64_t> ids;
    for (auto& item : it->items) ids.insert(item.rental_id);
    for (auto rit = d.rentals.begin(); rit != d.rentals.end(); ++rit)
      if (ids.contains(rit->id) && rit->billed) d.rentals.mut(rit).billed = false;
  }
  d.invoices.erase(it);
  return number;
}
}  // namespace billing
