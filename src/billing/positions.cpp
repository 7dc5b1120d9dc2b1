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

namespace {
bool emptyRow(const PositionRow& r) {
  int64_t machine = r.kind == "machine" ? r.machineId : 0;
  return machine == 0 && r.text.empty() && r.quantity == 0 && fmtx::readNum(r.quantityText).has_value() &&
         fmtx::readNum(r.rateText).has_value();
}
}  // namespace

std::vector<FieldProblem> positionProblems(const std::vector<PositionRow>& rows) {
  std::vector<FieldProblem> out;
  size_t counted = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const PositionRow& r = rows[i];
    if (emptyRow(r)) continue;
    std::string row = "Position " + std::to_string(++counted);
    auto at = [&](const char* field) { return std::string(field) + "#" + std::to_string(i); };
    // a number typed wrong never turns into 0
    bool qtyRead = fmtx::readNum(r.quantityText).has_value(), rateRead = fmtx::readNum(r.rateText).has_value();
    if (!qtyRead) out.push_back({at("p_qty"), fmtx::notANumberText(row + ", Menge", r.quantityText)});
    if (!rateRead) out.push_back({at("p_rate"), fmtx::notANumberText(row + ", Ansatz", r.rateText)});
    if (r.kind == "machine" && r.machineId == 0 && r.text.empty())
      out.push_back({at("p_machine"), row + ": bitte eine Maschine wählen."});
    if (qtyRead && !inputInRange(r.quantity)) out.push_back({at("p_qty"), row + ": " + outOfRangeText("Menge")});
    if (rateRead && !inputInRange(r.rate)) out.push_back({at("p_rate"), row + ": " + outOfRangeText("Ansatz")});
    if (!r.vat.empty() && !money::vatClassKnown(r.vat))
      out.push_back({at("p_vat"), row + ": die MWST-Klasse «" + r.vat + "» gibt es nicht (normal, reduziert oder befreit)."});
  }
  return out;
}

Result<std::vector<Position>> mergePositions(const std::vector<PositionRow>& rows, const std::vector<Position>& current,
                                             int64_t highestUsed) {
  if (auto st = refusedFor(positionProblems(rows)); !st) return std::unexpected(st.error());
  std::map<int64_t, const Position*> byId;
  int64_t highest = std::max<int64_t>(highestUsed, 0);
  for (auto& p : current) {
    byId.emplace(p.id, &p);
    highest = std::max(highest, p.id);
  }
  std::vector<Position> out;
  std::set<int64_t> taken;
  for (const PositionRow& r : rows) {
    if (emptyRow(r)) continue;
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
