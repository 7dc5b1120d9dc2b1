// The settings page (business data printed on documents, switches, connections) and the info page.
#pragma once
#include "http/http.h"

struct App;

void settingsPage(App& app, const Request& r, Response& w);
void settingsSave(App& app, const Request& r, Response& w);
void infoPage(App& app, const Request& r, Response& w);
// Makes this computer the main program (with the confirmation word) or a test installation again.
void hauptprogrammSave(App& app, const Request& r, Response& w);
