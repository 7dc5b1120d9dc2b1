/*
 * Keeps the state of usage reports, work reports and jobs in the data set passed in; saving is
 * left to the caller. A refused change returns its failure before anything is modified. A job's
 * state is worked out at each call from its report and the rentals, so billing a rental moves the
 * job on without writing to it.
 */
#include "store/report_state.h"

#include <algorithm>
#include <utility>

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
  // Id 0 means no rental, and the member is then left out.
  if (rentalId != 0) out += ",\"rental_id\":" + std::to_string(rentalId);
  out += ",\"state\":";
  jsonout::appendQuoted(out, state);
  out += "}";
  d.reports[id] = out;
}

Status dismissReport(Data& d, const std::string& id) {
  if (id.empty()) return fail("Meldung fehlt.");
  setReport(d, id, "dismissed", 0);
  return {};
}

Status resetReport(Data& d, const std::string& id) {
  for (auto& rt : d.rentals)
    if (std::find(rt.report_ids.begin(), rt.report_ids.end(), id) != rt.report_ids.end())
      return fail("Diese Meldung ist in einer Vermietung übernommen. Zuerst dort die Position löschen.");
  setReport(d, id, "", 0);
  return {};
}

Status setRapportDismissed(Data& d, const std::string& id, bool undo) {
  for (auto it = d.rapports.begin(); it != d.rapports.end(); ++it)
    if (it->id == id) {
      // mut() gives this list its own copy, so a data set sharing the record keeps the old status.
      d.rapports.mut(it).status = undo ? "new" : "dismissed";
      return {};
    }
  return fail("Rapport nicht gefunden.");
}

RapportState rapportState(std::string_view s) {
  if (s == "taken" || s == "applied" || s == "accepted" || s == "imported") return RapportState::Taken;
  if (s == "dismissed") return RapportState::Dismissed;
  return RapportState::New;
}

const char* rapportStateText(RapportState s) {
  switch (s) {
    case RapportState::Taken: return "übernommen";
    case RapportState::Dismissed: return "abgelegt";
    case RapportState::New: break;
  }
  return "neu";
}

std::string_view jobState(const Data& d, const Job& j) {
  // A linked report outranks the stored state: a job still stored as "unterwegs" reads
  // "verrechnet" once any rental carrying its report is billed.
  if (!j.report_id.empty()) {
    for (auto& r : d.rentals) {
      bool fromIt = std::find(r.rapport_ids.begin(), r.rapport_ids.end(), j.report_id) != r.rapport_ids.end();
      if (fromIt && r.billed) return kJobBilled;
    }
    return kJobReported;
  }
  if (j.state == kJobUnderway) return kJobUnderway;
  if (j.state == kJobDone) return kJobDone;
  // Empty or unknown stored states count as planned.
  return kJobPlanned;
}

Status linkJobReport(Data& d, int64_t jobId, const std::string& reportId) {
  const Job* j = std::as_const(d).Job(jobId);
  if (!j) return fail("Diesen Auftrag gibt es nicht mehr.");
  if (j->report_id.empty()) d.Job(jobId)->report_id = reportId;
  return {};
}

void jobStartedOnPhone(Data& d, int64_t jobId) {
  // Asks jobState, not the stored field, so a job that already has a report is left alone.
  if (const Job* j = std::as_const(d).Job(jobId); j && jobState(d, *j) == kJobPlanned)
    d.Job(jobId)->state = std::string(kJobUnderway);
}
