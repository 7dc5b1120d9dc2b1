// Offers ("Offerten"): list, form with the shared position rows, save, delete and the PDF.
#pragma once
#include <string>
#include <string_view>

#include "http/http.h"

struct App;
struct Data;
class Router;

namespace pages {

void offers(App& app, const Request& r, Response& w);
void offerArea(Router& rt);
}  // namespace pages
