// The journal of the books ("/journal"): its entries by year and invoice number, the export for
// the auditor and the check of its chain on every visit.
#pragma once

class Router;

namespace pages {
void journalArea(Router& rt);
}  // namespace pages
