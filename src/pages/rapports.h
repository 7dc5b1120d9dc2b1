// Work-report pages: list, report page with photos, status, fetch, connection test, missing
// photos, reports waiting on the server; and the take-over into a rental.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "http/http.h"

struct App;
struct Data;
struct Rapport;
struct Rental;
class Router;

namespace pages {

std::string rapportWho(const Data& d, const Rapport& r);
// One list row / page head of a report (as template values).
nlohmann::json rapportRowOf(App& app, const Data& d, const Rapport& r);
void rapportArea(Router& rt);
void rapports(App& app, const Request& r, Response& w);
}  // namespace pages
