// The VAT return page: the figures of a period for the ESTV form.
#pragma once
#include "http/http.h"

class Router;

namespace pages {

void vatReturnArea(Router& rt);
}  // namespace pages
