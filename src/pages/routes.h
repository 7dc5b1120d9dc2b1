// The route table: builds the request handler of the program from the App.
#pragma once
#include "http/http.h"

struct App;

namespace pages {

Handler routes(App& app);
// What the server checks before it reads a body: a loopback Host, for every other method than
// GET and HEAD a request from the program's own page without chunked transfer; then the route's
// body limit (1 MiB for forms, 20 MiB for the logo, 200 MiB for a backup upload).
size_t requestPrecheck(const Request& headOnly, Response& w);

// Answers of the shell that tests call directly.
void apiPing(const Request& r, Response& w);
void quit(App& app, const Request& r, Response& w);
}  // namespace pages
