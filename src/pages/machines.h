// Machines: list, form, save, delete-or-deactivate, and the FAT / Agroscope tariff catalogue.
#pragma once
#include <string>
#include <vector>

#include "http/http.h"

struct App;
struct Data;
struct Machine;

// The units offered as suggestions wherever a billing unit is typed.
const std::vector<std::string>& billingUnits();
// The active machines sorted by name (byte-wise), for selection lists.
std::vector<const Machine*> activeMachines(const Data& d);

void machineList(App& app, const Request& r, Response& w);
void machineForm(App& app, const Request& r, Response& w);
void machineSave(App& app, const Request& r, Response& w);
void machineDelete(App& app, const Request& r, Response& w);
void fatPage(App& app, const Request& r, Response& w);
void fatAssign(App& app, const Request& r, Response& w);
