// The logos on the documents: the business's own picture and the program's mark, their places,
// and a preview of an invoice with them.
#pragma once

class Router;

namespace pages {

void logoArea(Router& rt);
}  // namespace pages
