// Customers: list, page, form, save and delete.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "http/http.h"

struct Customer;

struct App;
class Router;

namespace pages {

void customerList(App& app, const Request& r, Response& w);
void customerView(App& app, const Request& r, Response& w);
void customerForm(App& app, const Request& r, Response& w);
void customerSave(App& app, const Request& r, Response& w);
void customerDelete(App& app, const Request& r, Response& w);
void customerActive(App& app, const Request& r, Response& w);
// A warning when the customer's address gives no postal address (name, postal code and town) for
// a document; "" when it does or there is no customer.
std::string addressWarning(const Customer* c);

// The choice of a document language for a form: [{Value, Label, Selected}] ("de" for none).
nlohmann::json languageChoices(std::string_view chosen);
// "Français" for "fr"; "" for German or none (the pages name only what differs from German).
std::string languageShown(std::string_view code);

// The customers' pages and their menu entry.
void customerArea(Router& rt);
}  // namespace pages
