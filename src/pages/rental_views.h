// Pages that only read rentals and invoices: the rental list, the overview (start page) and
// the year view.
#pragma once
#include "http/http.h"

struct App;
class Router;

namespace pages {

void rentalList(App& app, const Request& r, Response& w);
void overview(App& app, const Request& r, Response& w);
void yearView(App& app, const Request& r, Response& w);

// The overview, the list of rentals and the year, with their menu entries.
void rentalViewArea(Router& rt);
}  // namespace pages
