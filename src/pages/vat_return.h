// The VAT return page: the figures of a period for the ESTV form.
#pragma once
#include "http/http.h"

class Router;

void vatReturnArea(Router& rt);
