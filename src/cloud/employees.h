// The employees who send work reports from their phones: their records in the data file (the
// logins themselves live on the report server, which the page brings up to date afterwards).
#pragma once
#include <map>
#include <string>

#include "platform/error.h"
#include "store/model.h"

namespace cloud {
struct EmployeeInput {
  std::string id;  // "" for a new employee
  std::string name, login, pin;  // login already without blanks and in lower case; pin may be ""
  bool active = true;
};
// A name; a login of 2–30 lower-case letters, digits, dots and dashes; a PIN of 4–12 digits
// (needed for a new employee, optional for a change).
Status checkEmployee(const EmployeeInput& in);
// The saved employee's id ("emp-" and 12 hex digits for a new one); a login is given only once.
Result<std::string> saveEmployee(Data& d, const EmployeeInput& in);
Status deleteEmployee(Data& d, const std::string& id);
// Notes which employees have a PIN on the server and when the list was last sent there.
void markUsersSynced(Data& d, const std::map<std::string, bool>& pinSet, const std::string& now);
}  // namespace cloud
