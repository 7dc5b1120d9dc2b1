// The route table: builds the request handler of the program from the App.
#pragma once
#include "web/http.h"

struct App;

Handler routes(App& app);

// Answers of the shell that tests call directly.
void apiPing(const Request& r, Response& w);
void quit(App& app, const Request& r, Response& w);
