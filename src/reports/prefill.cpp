#include "reports/prefill.h"

#include <algorithm>
#include <sstream>

#include "platform/clock.h"
#include "reports/rapports.h"
#include "store/format.h"

namespace reports {

Rental rapportPrefill(const Data& d, const Rapport& r, double laborRate, std::vector<std::string>& hints) {
  Rental rt;
  rt.customer_id = d.Customer(r.customer_id) ? r.customer_id : 0;
  rt.description = fmtx::trimText(r.description);
  for (auto& raw : r.machines) {
    int64_t mid = fmtx::wholeNumber(rawNum(raw.raw, "machine_id"));
    double hours = rawNum(raw.raw, "hours"), qty = rawNum(raw.raw, "qty");
    std::string unit = rawStr(raw.raw, "unit"), name = rawStr(raw.raw, "name");
    Position p;
    p.date = r.date;
    if (const Machine* m = d.Machine(mid)) {
      p.kind = "machine";
      p.machine_id = mid;
      p.rate = m->rate;
      p.unit = m->unit;
    } else {
      p.kind = "service";
      p.text = name;
      p.unit = unit;
    }
    double amount;
    if (qty > 0 && !isHourUnit(p.unit)) amount = qty;
    else if (isHourUnit(p.unit)) amount = hours;
    else {
      amount = hours;
      hints.push_back(name + ": im Rapport " + fmtx::num(hours) + " Std. erfasst, Einheit ist «" + p.unit +
                      "» – bitte Menge prüfen");
    }
    if (double diesel = rawNum(raw.raw, "diesel"); diesel > 0) hints.push_back(name + ": " + fmtx::num(diesel) + " l Diesel");
    p.quantity = fmtx::roundCents(amount);
    rt.positions.push_back(p);
  }
  for (auto& raw : r.labor) {
    double hours = rawNum(raw.raw, "hours");
    if (hours <= 0) continue;
    Position p;
    p.kind = "labor";
    p.date = r.date;
    p.text = "Mannstunden";
    p.unit = "Std.";
    p.quantity = fmtx::roundCents(hours);
    p.rate = laborRate;
    rt.positions.push_back(p);
  }
  for (auto& raw : r.material) {
    std::string text = rawStr(raw.raw, "text");
    if (text.empty()) text = rawStr(raw.raw, "name");
    if (text.empty()) continue;
    Position p;
    p.kind = "service";
    p.date = r.date;
    p.text = text;
    p.quantity = rawNum(raw.raw, "qty");
    p.unit = rawStr(raw.raw, "unit");
    rt.positions.push_back(p);
  }
  if (rt.positions.empty()) {
    Position p;
    p.kind = "machine";
    p.date = r.date;
    rt.positions.push_back(p);
  }
  return rt;
}

namespace {
std::string words(const std::string& s) {
  std::istringstream in(fmtx::lowerText(s));
  std::string w, out;
  while (in >> w) out += (out.empty() ? "" : " ") + w;
  return out;
}
}  // namespace

const Machine* machineForSubmission(const Data& d, const Submission& s) {
  if (!s.Token.empty())
    for (auto& m : d.machines)
      if (!m.qr_token.empty() && m.qr_token == s.Token) return &m;
  if (s.MachineID != 0)
    if (const Machine* m = d.Machine(s.MachineID); m && (s.MachineName.empty() || fmtx::lowerText(s.MachineName) == fmtx::lowerText(m->name)))
      return m;
  if (!s.MachineName.empty()) {
    std::string name = fmtx::lowerText(fmtx::trimText(s.MachineName));
    for (auto& m : d.machines)
      if (fmtx::lowerText(fmtx::trimText(m.name)) == name) return &m;
  }
  return nullptr;
}

std::vector<const Customer*> customerMatches(const Data& d, const std::string& person, const std::string& company) {
  std::string p = words(person), c = words(company);
  std::vector<const Customer*> out;
  for (auto& cu : d.customers) {
    for (auto& t : {words(cu.company), words(cu.first_name + " " + cu.last_name), words(cu.last_name + " " + cu.first_name),
                    words(Name(cu))})
      if (!t.empty() && (t == p || t == c)) {
        out.push_back(&cu);
        break;
      }
  }
  return out;
}

Rental reportPrefill(const Data& d, const Submission& s, std::vector<const Customer*>& matches) {
  Rental r;
  std::string date = s.UsageDate.substr(0, std::min<size_t>(10, s.UsageDate.size()));
  if (date.empty()) date = clk::localDate(clk::now());
  Position p;
  p.kind = "machine";
  p.date = date;
  p.quantity = fmtx::roundCents(s.Quantity);
  p.unit = s.Unit;
  if (const Machine* m = machineForSubmission(d, s)) {
    p.machine_id = m->id;
    p.rate = m->rate;
    if (p.unit.empty()) p.unit = m->unit;
  } else {
    p.kind = "service";
    p.text = s.MachineName;
  }
  r.positions.push_back(p);
  matches = customerMatches(d, s.OperatorName, s.Company);
  if (matches.size() == 1) r.customer_id = matches[0]->id;
  if (!s.Note.empty()) r.notes = "QR-Meldung: " + s.Note;
  return r;
}
}  // namespace reports
