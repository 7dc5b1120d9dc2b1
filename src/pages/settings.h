// The settings page (business data printed on documents, switches, connections) and the info page.
#pragma once
#include "http/http.h"

struct App;
class Router;

namespace pages {

void settingsPage(App& app, const Request& r, Response& w);
void settingsSave(App& app, const Request& r, Response& w);
// Turns the cloud secret over (a copied computer or a leaked file keeps no access).
void cloudSecretTurn(App& app, const Request& r, Response& w);
void infoPage(App& app, const Request& r, Response& w);
// Makes this computer the main program (with the confirmation word) or a test installation again.
void hauptprogrammSave(App& app, const Request& r, Response& w);

// The settings and the program's information, with their menu entries.
void settingsArea(Router& rt);
}  // namespace pages
