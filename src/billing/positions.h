// Position rows as an editor posts them, turned into the positions of a rental or offer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "billing/field_problem.h"
#include "platform/error.h"
#include "store/model.h"

namespace billing {
// One posted row, numbers already read (0 for an empty or unreadable field) and as typed.
struct PositionRow {
  int64_t id = 0;  // the stored position it edits; 0 for a new row
  std::string kind, date, text, unit, note;
  int64_t machineId = 0;
  double quantity = 0, rate = 0;
  std::string quantityText, rateText;  // as typed; a text that is no number refuses the row
  std::string vat;  // the VAT class chosen; empty keeps the stored one
};

// The row's fields onto a position (its id and other members stay): the machine only on machine
// rows, the VAT class only when the row names a known one.
void applyRow(Position& p, const PositionRow& r);
// Everything wrong with the rows, row by row: a quantity or rate typed that is no number or outside the input
// range, a machine row without machine and text, an unknown VAT class. A row is named as the user counts it:
// "Position 2" is the second row that is not empty.
std::vector<FieldProblem> positionProblems(const std::vector<PositionRow>& rows);
// Empty rows are skipped; stored positions keep their other members; new rows get ids above the
// current positions' and above highestUsed (ids that invoices still refer to), and a second row
// with the same id becomes a new position. Refused with all of `positionProblems`, or when no row is left.
Result<std::vector<Position>> mergePositions(const std::vector<PositionRow>& rows, const std::vector<Position>& current,
                                             int64_t highestUsed = 0);
}  // namespace billing
