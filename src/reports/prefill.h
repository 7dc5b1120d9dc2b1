// What a work report or a QR usage report turns into: the rental it prefills (machines by id,
// token or name, the customer by name, hours or quantities by the unit), for the user to check
// and save.
#pragma once
#include <string>
#include <vector>

#include "reports/qr_reports.h"
#include "store/invoicing.h"
#include "store/model.h"

namespace reports {

using ::isHourUnit;
// The rental a work report turns into; a man-hour at `laborRate`. `hints` gets what the user
// should check (hours given where the machine bills another unit, diesel).
Rental rapportPrefill(const Data& d, const Rapport& r, double laborRate, std::vector<std::string>& hints);

// The machine a QR report names: by its sticker's token, else by id and name, else by name.
const Machine* machineForSubmission(const Data& d, const Submission& s);
// The customers whose company or name is the person's or the company's (case and spaces aside).
std::vector<const Customer*> customerMatches(const Data& d, const std::string& person, const std::string& company);
// The rental a QR report turns into; `matches` gets the customers it may be.
Rental reportPrefill(const Data& d, const Submission& s, std::vector<const Customer*>& matches);
}  // namespace reports
