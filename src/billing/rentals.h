// Business operations on rentals: save (new or changed, with the work report or QR report it
// takes over), delete, mark billed; and which invoices carry a rental.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "billing/positions.h"
#include "platform/error.h"
#include "store/model.h"

namespace billing {
struct RentalInput {
  int64_t id = 0;  // 0: a new rental
  int64_t customerId = 0;
  std::string description, notes;
  std::vector<PositionRow> rows;
  std::string rapportId;  // a work report taken over into the rental, or ""
  std::string reportId;   // a QR usage report taken over, or ""
  std::string now;        // the moment of the change, as stored
};
// Everything wrong with the form at once: the customer and the rows.
std::vector<FieldProblem> rentalProblems(const Data& d, const RentalInput& in);
// The id of the saved rental; refused with all of `rentalProblems`.
Result<int64_t> saveRental(Data& d, const RentalInput& in);
// Refused while an invoice carries the rental.
Status deleteRental(Data& d, int64_t id);
Status setRentalBilled(Data& d, int64_t id, bool billed, const std::string& now);
// The invoices that carry an item of the rental, each once, in stored order.
std::vector<const Invoice*> invoicesOf(const Data& d, int64_t rentalId);
}  // namespace billing
