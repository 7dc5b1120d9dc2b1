// The dispatch board "Einsatzplan": a week of planned jobs by machine or by employee, and the
// job form.
#pragma once

class Router;

namespace pages {
void jobArea(Router& rt);
}  // namespace pages
