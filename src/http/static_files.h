// The static files under /static/ (style sheet, script, mark), served from the program itself.
#pragma once
#include "http/http.h"

void staticFiles(const Request& r, Response& w);
