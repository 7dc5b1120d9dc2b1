// Machine QR codes: the link in the code, the machine's QR page, creating the identifier, the
// SVG and the sticker sheet.
#pragma once
#include <string>

#include "http/http.h"

struct App;
struct Data;
struct Machine;
class Router;

namespace pages {

std::string machineQRURL(App& app, const Data& d, const Machine* m);
void machineQRArea(Router& rt);
}  // namespace pages
