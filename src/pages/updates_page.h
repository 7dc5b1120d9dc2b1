// The updates page: installed version, check now, available version, channel and location.
#pragma once

class Router;
namespace pages {

void updateArea(Router& rt);
}  // namespace pages
