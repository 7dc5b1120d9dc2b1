// Machines: list, form, save, delete-or-deactivate, and the FAT / Agroscope tariff catalogue.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

struct App;
class Router;
struct Data;
struct Machine;

namespace pages {

// The units offered as suggestions wherever a billing unit is typed.
const std::vector<std::string>& billingUnits();
// The active machines sorted by name (byte-wise), for selection lists.
std::vector<const Machine*> activeMachines(const Data& d);

// The VAT classes as a choice with `chosen` selected ({Value, Label, Selected}); long labels say
// what belongs to a class (the machine form), short ones fit a table row.
nlohmann::json vatChoices(std::string_view chosen, bool longLabels = false);
// The class's name for lists ("reduzierter Satz"); an empty or unknown class is the normal one.
const char* vatLabel(std::string_view vatClass);

void machineList(App& app, const Request& r, Response& w);
void machineForm(App& app, const Request& r, Response& w);
void machineSave(App& app, const Request& r, Response& w);
void machineDelete(App& app, const Request& r, Response& w);
void fatPage(App& app, const Request& r, Response& w);
void fatAssign(App& app, const Request& r, Response& w);

// The machines' pages and the FAT catalogue, with their menu entries.
void machineArea(Router& rt);
}  // namespace pages
