// The welcome page and the first-run save that creates the data set.
#pragma once
#include "http/http.h"

struct App;

void welcomePage(App& app, const Request& r, Response& w);
void welcomeSave(App& app, const Request& r, Response& w);
