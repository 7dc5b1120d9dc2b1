#include "billing/positions.h"

#include <algorithm>
#include <map>
#include <set>

#include "store/format.h"
#include "store/money.h"

namespace billing {
void applyRow(Position& p, const PositionRow& r) {
  p.kind = r.kind;
  p.machine_id = r.kind == "machine" ? r.machineId : 0;
  p.text = r.text;
  p.date = r.date;
  p.quantity = r.quantity;
  p.rate = r.rate;
  p.unit = r.unit;
  p.note = r.note;
  if (money::vatClassKnown(r.vat)) p.vat = r.vat;
}

Result<std::vector<Position>> mergePositions(const std::vector<PositionRow>& rows, const std::vector<Position>& current,
                                             int64_t highestUsed) {
  std::map<int64_t, const Position*> byId;
  int64_t highest = std::max<int64_t>(highestUsed, 0);
  for (auto& p : current) {
    byId.emplace(p.id, &p);
    highest = std::max(highest, p.id);
  }
  std::vector<Position> out;
  std::set<int64_t> taken;
  for (size_t i = 0; i < rows.size(); ++i) {
    const PositionRow& r = rows[i];
    std::string row = "Position " + std::to_string(i + 1);
    // a number typed wrong never turns into 0
    if (!fmtx::readNum(r.quantityText)) return fail(fmtx::notANumberText(row + ", Menge", r.quantityText));
    if (!fmtx::readNum(r.rateText)) return fail(fmtx::notANumberText(row + ", Ansatz", r.rateText));
    int64_t machine = r.kind == "machine" ? r.machineId : 0;
    if (machine == 0 && r.text.empty() && r.quantity == 0) continue;
    if (r.kind == "machine" && machine == 0 && r.text.empty()) return fail(row + ": bitte eine Maschine wählen.");
    if (!inputInRange(r.quantity)) return fail(row + ": " + outOfRangeText("Menge"));
    if (!inputInRange(r.rate)) return fail(row + ": " + outOfRangeText("Ansatz"));
    if (!r.vat.empty() && !money::vatClassKnown(r.vat))
      return fail(row + ": die MWST-Klasse «" + r.vat + "» gibt es nicht (normal, reduziert oder befreit).");
    Position p;
    // A stored position is taken up once; a second row with the same id becomes a new
    // position, so that ids stay unique within the rental (invoices refer to them).
    if (auto it = byId.find(r.id); r.id != 0 && it != byId.end() && taken.insert(r.id).second) {
      p = *it->second;
    } else {
      p = Position{};
      p.id = ++highest;
    }
    applyRow(p, r);
    out.push_back(std::move(p));
  }
  if (out.empty()) return fail("Bitte mindestens eine Position erfassen.");
  return out;
}
}  // namespace billing
