// What became of a QR usage report, kept in the data file by its id: taken into a rental,
// dismissed, or left on the server; and the state of a planned job, which its work report moves on.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "store/model.h"

// A work report's state as the data file keeps it in `status`: new ("new"; older versions also
// wrote "" and "received"), taken into a rental ("taken"; older data "applied", "accepted",
// "imported"), or set aside ("dismissed"). This is the one reading of it.
enum class RapportState { New, Taken, Dismissed };
RapportState rapportState(std::string_view status);
// "neu", "übernommen", "abgelegt"
const char* rapportStateText(RapportState s);

// Records the state ("taken", "dismissed", "server") with the moment and the rental; an empty
// state forgets the report.
void setReport(Data& d, const std::string& id, const std::string& state, int64_t rentalId);

// A QR usage report set aside (noted only here), or made new again: refused while a rental
// carries it.
Status dismissReport(Data& d, const std::string& id);
Status resetReport(Data& d, const std::string& id);
// A work report set aside ("dismissed", not billed) or, with undo, open again ("new").
Status setRapportDismissed(Data& d, const std::string& id, bool undo);

// A planned job's states in their order. "rapportiert" and "verrechnet" follow from the job's
// work report and the rental made from it; the others are set by hand or from the phone.
inline constexpr std::string_view kJobPlanned = "geplant";
inline constexpr std::string_view kJobUnderway = "unterwegs";
inline constexpr std::string_view kJobDone = "erledigt";
inline constexpr std::string_view kJobReported = "rapportiert";
inline constexpr std::string_view kJobBilled = "verrechnet";
// The job's state as every page and the phones show it.
std::string_view jobState(const Data& d, const Job& j);
// A job's work report arrived: the job is "rapportiert" and knows the report (a job reported
// before keeps its first report).
Status linkJobReport(Data& d, int64_t jobId, const std::string& reportId);
// A driver started the job on the phone: a planned job is "unterwegs" (one further on stays).
void jobStartedOnPhone(Data& d, int64_t jobId);
