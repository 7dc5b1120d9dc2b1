// Offers ("Offerten"): list, form with the shared position rows, save, delete and the PDF.
#pragma once
#include <string>
#include <string_view>

#include "web/http.h"

struct App;
struct Data;
class Router;

// O-<year>-<at least three digits>, one above the greatest number of that year.
std::string nextOfferNumber(const Data& d, std::string_view date);
void offers(App& app, const Request& r, Response& w);
void offerRoutes(Router& rt);
