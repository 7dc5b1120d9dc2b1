#include "store/report_state.h"

#include "platform/clock.h"
#include "store/json_out.h"

void setReport(Data& d, const std::string& id, const std::string& state, int64_t rentalId) {
  if (state.empty()) {
    d.reports.erase(id);
    return;
  }
  // members of a map entry are written sorted by name
  std::string out = "{\"at\":";
  jsonout::appendQuoted(out, clk::formatLocal(clk::now(), "%Y-%m-%dT%H:%M:%S"));
  if (rentalId != 0) out += ",\"rental_id\":" + std::to_string(rentalId);
  out += ",\"state\":";
  jsonout::appendQuoted(out, state);
  out += "}";
  d.reports[id] = out;
}
