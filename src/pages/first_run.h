// The welcome page and the first-run save that creates the data set.
#pragma once
#include "http/http.h"

struct App;
class Router;

namespace pages {

void welcomePage(App& app, const Request& r, Response& w);
void welcomeSave(App& app, const Request& r, Response& w);

// The first start's page.
void firstRunArea(Router& rt);
}  // namespace pages
