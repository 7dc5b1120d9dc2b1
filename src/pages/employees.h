// Employees and their mobile logins: list, save, delete, and the upload of the logins.
#pragma once
#include <map>
#include <string>

#include "platform/error.h"
#include "http/http.h"

struct App;
class Router;

namespace pages {

// Uploads all logins (with the new PINs by employee id) and records the server's PIN state.
Status pushUsers(App& app, const std::map<std::string, std::string>& pins);
void employeeArea(Router& rt);
}  // namespace pages
