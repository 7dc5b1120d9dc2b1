// Invoices: the selection page that builds an invoice from rental positions, the list, the
// invoice page, the edit form, the sent/paid switches and deletion.
#pragma once
#include "http/http.h"

struct App;
class Router;

namespace pages {

void invoiceNew(App& app, const Request& r, Response& w);
void invoiceCreate(App& app, const Request& r, Response& w);
void invoices(App& app, const Request& r, Response& w);
void invoiceView(App& app, const Request& r, Response& w);
void invoiceEditForm(App& app, const Request& r, Response& w);
void invoiceEditSave(App& app, const Request& r, Response& w);
void invoiceDelete(App& app, const Request& r, Response& w);
void invoiceSent(App& app, const Request& r, Response& w);
// v=1 with "datum": the open rest recorded as paid on that day; v=0 takes the mark back.
void invoicePaid(App& app, const Request& r, Response& w);
void invoiceCancel(App& app, const Request& r, Response& w);
void invoiceReissue(App& app, const Request& r, Response& w);
// Registers the invoice routes (creation, editing, switches, deletion, documents).
void invoiceArea(Router& rt);
}  // namespace pages
