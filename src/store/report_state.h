// What became of a QR usage report, kept in the data file by its id: taken into a rental,
// dismissed, or left on the server.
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
