#include "billing/rentals.h"

#include <algorithm>

#include "billing/numbering.h"
#include "store/report_state.h"

namespace billing {
std::vector<FieldProblem> rentalProblems(const Data& d, const RentalInput& in) {
  std::vector<FieldProblem> out;
  if (in.customerId == 0) out.push_back({"customer_id", "Bitte einen Kunden wählen."});
  else if (!d.Customer(in.customerId)) out.push_back({"customer_id", "Kunde nicht gefunden."});
  for (auto& p : positionProblems(in.rows)) out.push_back(std::move(p));
  return out;
}

Result<int64_t> saveRental(Data& d, const RentalInput& in) {
  if (auto st = refusedFor(rentalProblems(d, in)); !st) return std::unexpected(st.error());
  Rental* rental = nullptr;
  if (in.id != 0) {
    rental = d.Rental(in.id);
    if (!rental) return fail("Vermietung nicht gefunden.");
  }
  auto positions = mergePositions(in.rows, rental ? rental->positions : std::vector<Position>{},
                                  rental ? highestPositionId(d, rental->id) : 0);
  if (!positions) return std::unexpected(positions.error());
  Rapport* rapport = nullptr;
  if (!in.rapportId.empty()) {
    auto it = std::find_if(d.rapports.begin(), d.rapports.end(), [&](auto& x) { return x.id == in.rapportId; });
    if (it == d.rapports.end()) return fail("Rapport nicht gefunden.");
    rapport = &d.rapports.mut(it);
  }
  if (!rental) {
    Rental n;
    n.id = d.NewID();
    n.created_at = in.now;
    d.rentals.push_back(std::move(n));
    rental = &d.rentals.back();
  }
  rental->customer_id = in.customerId;
  rental->description = in.description;
  rental->notes = in.notes;
  rental->positions = std::move(*positions);
  rental->updated_at = in.now;
  if (rapport) {
    rapport->status = "taken";
    if (std::find(rental->rapport_ids.begin(), rental->rapport_ids.end(), in.rapportId) == rental->rapport_ids.end())
      rental->rapport_ids.push_back(in.rapportId);
  }
  if (!in.reportId.empty()) {
    setReport(d, in.reportId, "taken", rental->id);
    if (std::find(rental->report_ids.begin(), rental->report_ids.end(), in.reportId) == rental->report_ids.end())
      rental->report_ids.push_back(in.reportId);
  }
  return rental->id;
}

Status deleteRental(Data& d, int64_t id) {
  auto on = invoicesOf(d, id);
  if (!on.empty()) return fail("Diese Vermietung steht auf Rechnung " + on.front()->number + " und kann nicht gelöscht werden.");
  auto it = std::find_if(d.rentals.begin(), d.rentals.end(), [&](auto& x) { return x.id == id; });
  if (it == d.rentals.end()) return fail("Vermietung nicht gefunden.");
  d.rentals.erase(it);
  return {};
}

Status setRentalBilled(Data& d, int64_t id, bool billed, const std::string& now) {
  Rental* rt = d.Rental(id);
  if (!rt) return fail("Vermietung nicht gefunden.");
  rt->billed = billed;
  rt->updated_at = now;
  return {};
}

std::vector<const Invoice*> invoicesOf(const Data& d, int64_t rentalId) {
  if (auto* ix = d.Index()) {
    auto all = ix->invoicesOfRental.all(rentalId);
    return {all.begin(), all.end()};
  }
  std::vector<const Invoice*> out;
  for (auto& inv : d.invoices)
    if (std::any_of(inv.items.begin(), inv.items.end(), [&](auto& it) { return it.rental_id == rentalId; }))
      out.push_back(&inv);
  return out;
}
}  // namespace billing
