// Payments in: the bank's camt file read and shown against the invoices, the ticked payments
// booked; reminders of an invoice and their PDF.
#pragma once
#include "http/http.h"

struct App;
class Router;

namespace pages {

void paymentsPage(App& app, const Request& r, Response& w);
void paymentsRead(App& app, const Request& r, Response& w);
void paymentsBook(App& app, const Request& r, Response& w);
void reminderCreate(App& app, const Request& r, Response& w);
void reminderPDF(App& app, const Request& r, Response& w);
void paymentArea(Router& rt);
}  // namespace pages
