// "Daten & Sicherung": backup download and upload, takeover of the predecessor's data, the
// list of automatic backups.
#pragma once
#include "http/http.h"

#include <string>

#include "platform/error.h"

struct App;
class Router;
namespace billing {
struct Restorable;
}

namespace pages {
// A backup becomes the current data after a backup of the present state (its archive, journal,
// logos with it).
Status takeBackup(App& app, const billing::Restorable& backup, const std::string& origin);

void dataArea(Router& rt);
}  // namespace pages
