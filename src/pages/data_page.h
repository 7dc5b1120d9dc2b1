// "Daten & Sicherung": backup download and upload, takeover of the predecessor's data, the
// list of automatic backups.
#pragma once
#include "http/http.h"

struct App;
class Router;

namespace pages {

void dataArea(Router& rt);
}  // namespace pages
