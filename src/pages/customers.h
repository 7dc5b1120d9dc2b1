// Customers: list, page, form, save and delete.
#pragma once
#include "http/http.h"

struct App;

void customerList(App& app, const Request& r, Response& w);
void customerView(App& app, const Request& r, Response& w);
void customerForm(App& app, const Request& r, Response& w);
void customerSave(App& app, const Request& r, Response& w);
void customerDelete(App& app, const Request& r, Response& w);
