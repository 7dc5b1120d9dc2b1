// Rentals ("Vermietung/Lohnarbeit"): the editor with its position rows, saving, deletion and
// the billed toggle; the position rows and their parser are shared with the offer editor.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "billing/positions.h"
#include "platform/error.h"
#include "http/http.h"
#include "http/template.h"

struct App;
class Router;
struct Data;
struct Machine;
struct Position;
class Form;

namespace pages {

// The man-hour rate: the setting labor_rate when above 0, else the rate of the latest-dated
// labour position with a rate, else 0.
double laborRate(const Data& d);

// Machines offered in a position editor: the active ones plus the inactive ones that the
// positions refer to, in stored order.
std::vector<const Machine*> editorMachines(const Data& d, const std::vector<Position>& positions);
// Values of one position row (template "posrow").
// The machine choices of a position row (none selected), made once per page.
nlohmann::json machineOptions(const std::vector<const Machine*>& machines);
// (the amount with the minimum rent its machine has in `d`)
nlohmann::json posRowValues(const Data& d, const Position& p, nlohmann::json options);
// Values the editors' page script needs besides the rows: the units, the row model,
// today and the labour rate.
void editorValues(const Data& d, const nlohmann::json& options, nlohmann::json& v);

// The customers for a choice: sorted by name, labelled with the place, the given one selected.
// The customers new work may be for, by name: the active ones, and `selected` also when inactive.
std::vector<const Customer*> choosableCustomers(const Data& d, int64_t selected);
tpl::RowList customerChoice(const Data& d, int64_t selected);

// The posted position rows, numbers read.
std::vector<billing::PositionRow> positionRows(const Form& f);
// The rows as positions (numbers that cannot be read as 0), to show a refused form again.
std::vector<Position> typedPositions(const std::vector<billing::PositionRow>& rows);
// The row values of an editor's positions; with `typed` (a refused save), quantity and rate as typed.
nlohmann::json editorRows(const Data& d, const std::vector<Position>& positions, const nlohmann::json& options,
                          const std::vector<billing::PositionRow>* typed);
// Turns the posted position rows back into positions, starting from the record's current ones.
// New rows get ids above the current positions' and above highestUsed (ids that invoices still
// refer to). Quantities and rates outside the input range are refused with the row's number.
Result<std::vector<Position>> positionsFromForm(const Form& f, const std::vector<Position>& current,
                                                int64_t highestUsed = 0);

void rentalForm(App& app, const Request& r, Response& w);
void rentalSave(App& app, const Request& r, Response& w);
void rentalDelete(App& app, const Request& r, Response& w);
void rentalBilled(App& app, const Request& r, Response& w);

// The rental editor and what it posts.
void rentalArea(Router& rt);
}  // namespace pages
