// The updates page: installed version, check now, available version, channel and location.
#pragma once

class Router;
void updateArea(Router& rt);
