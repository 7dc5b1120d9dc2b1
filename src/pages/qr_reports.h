// QR report pages ("QR-Meldungen"): list, dismiss, reset; and the take-over into a rental.
#pragma once
#include <string>
#include <vector>

#include "platform/error.h"
#include "http/http.h"

struct App;
struct Data;
struct Machine;
struct Customer;
struct Rental;
namespace reports {
struct Submission;
}
class Router;

namespace pages {

// The report with that id from the last fetch, else from a new fetch.
Result<reports::Submission> cachedSubmission(App& app, const std::string& id);
void qrReportArea(Router& rt);
}  // namespace pages
