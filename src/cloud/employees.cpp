/*
 * Checks and edits the employees in the business data: names, logins and the active flag.
 * saveEmployee() runs checkEmployee() first, then changes the entry with the given id or adds a
 * new one. A PIN is checked but not written to Data; markUsersSynced() later records whether one
 * is set.
 */
#include "cloud/employees.h"

#include <algorithm>
#include <regex>

#include "platform/secret.h"

namespace cloud {
namespace {
const std::regex& loginPattern() {
  static const std::regex re("^[a-z0-9._-]{2,30}$");
  return re;
}
const std::regex& pinPattern() {
  static const std::regex re("^[0-9]{4,12}$");
  return re;
}
}  // namespace

Status checkEmployee(const EmployeeInput& in) {
  if (in.name.empty()) return fail("Bitte den Namen eintragen.");
  if (!std::regex_match(in.login, loginPattern()))
    return fail("Benutzername: 2–30 Zeichen, nur Kleinbuchstaben, Ziffern, Punkt, Bindestrich (z.B. «hans» oder «h.muster»).");
  // A new employee (empty id) must have a PIN; for an existing one an empty field passes, and a
  // filled one is checked.
  if ((!in.pin.empty() || in.id.empty()) && !std::regex_match(in.pin, pinPattern())) return fail("PIN: 4 bis 12 Ziffern.");
  return {};
}

Result<std::string> saveEmployee(Data& d, const EmployeeInput& in) {
  if (auto st = checkEmployee(in); !st) return std::unexpected(st.error());
  // The employee's own entry is skipped by id, so saving with an unchanged login works.
  for (auto& e : d.employees)
    if (e.login == in.login && e.id != in.id) return fail("Der Benutzername «" + in.login + "» ist schon vergeben.");
  if (!in.id.empty()) {
    for (auto it = d.employees.begin(); it != d.employees.end(); ++it)
      if (it->id == in.id) {
        Employee& e = d.employees.mut(it);
        e.name = in.name;
        e.login = in.login;
        e.active = in.active;
        return e.id;
      }
    return fail("Mitarbeiter nicht gefunden.");
  }
  auto hex = secret::randomHex(6);
  if (!hex) return std::unexpected(hex.error());
  Employee e;
  e.id = "emp-" + *hex;
  e.login = in.login;
  e.name = in.name;
  // A new employee starts active; in.active counts only when editing.
  e.active = true;
  d.employees.push_back(e);
  return e.id;
}

Status deleteEmployee(Data& d, const std::string& id) {
  auto it = std::find_if(d.employees.begin(), d.employees.end(), [&](auto& e) { return e.id == id; });
  if (it == d.employees.end()) return fail("Mitarbeiter nicht gefunden.");
  d.employees.erase(it);
  return {};
}

void markUsersSynced(Data& d, const std::map<std::string, bool>& pinSet, const std::string& now) {
  for (size_t i = 0; i < d.employees.size(); ++i) {
    Employee& e = d.employees[i];
    auto it = pinSet.find(e.id);
    // An employee missing from `pinSet` is marked as having no PIN, yet still gets the new time.
    e.pin_set = it != pinSet.end() && it->second;
    e.synced = now;
  }
}
}  // namespace cloud
