// What became of a QR usage report, kept in the data file by its id: taken into a rental,
// dismissed, or left on the server.
#pragma once
#include <cstdint>
#include <string>

#include "store/model.h"

// Records the state ("taken", "dismissed", "server") with the moment and the rental; an empty
// state forgets the report.
void setReport(Data& d, const std::string& id, const std::string& state, int64_t rentalId);
