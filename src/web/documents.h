// Document downloads (invoice PDF) and the logo page with upload, images and preview.
#pragma once
#include "web/http.h"

struct App;
class Router;

void invoicePDF(App& app, const Request& r, Response& w);
void logoRoutes(Router& rt);
