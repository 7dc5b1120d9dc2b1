// The logos on the documents: the business's own picture and the program's mark, their places,
// and a preview of an invoice with them.
#pragma once

class Router;

void logoArea(Router& rt);
