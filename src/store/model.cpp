#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "store/format.h"
#include "store/json_in.h"
#include "store/json_out.h"
#include "store/model.h"

namespace {
template <class List>
auto findById(List& list, int64_t id) -> decltype(&list.front()) {
  for (auto& r : list)
    if (r.id == id) return &r;
  return nullptr;
}
}  // namespace

const Customer* Data::Customer(int64_t id) const { return findById(customers, id); }
Customer* Data::Customer(int64_t id) { return findById(customers, id); }
const Machine* Data::Machine(int64_t id) const { return findById(machines, id); }
Machine* Data::Machine(int64_t id) { return findById(machines, id); }
const Rental* Data::Rental(int64_t id) const { return findById(rentals, id); }
Rental* Data::Rental(int64_t id) { return findById(rentals, id); }
const Invoice* Data::Invoice(int64_t id) const { return findById(invoices, id); }
Invoice* Data::Invoice(int64_t id) { return findById(invoices, id); }

std::vector<const Customer*> customersByName(const Data& d) {
  std::vector<std::pair<std::string, const Customer*>> keyed;
  for (auto& c : d.customers) keyed.emplace_back(fmtx::lowerText(Name(c)), &c);
  std::stable_sort(keyed.begin(), keyed.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<const Customer*> out;
  for (auto& k : keyed) out.push_back(k.second);
  return out;
}

std::string Name(const Customer& c) {
  std::string person = fmtx::trimText(c.first_name + " " + c.last_name);
  if (!c.company.empty()) return person.empty() ? c.company : person + " – " + c.company;
  if (!person.empty()) return person;
  return "Kunde " + std::to_string(c.id);
}

std::string Data::CustomerName(int64_t id) const {
  if (const ::Customer* c = Customer(id)) return Name(*c);
  if (id == 0) return "–";
  return "Kunde " + std::to_string(id) + " (fehlt)";
}

std::string settingText(std::string_view raw) {
  raw = jsonin::trim(raw);
  switch (jsonin::kind(raw)) {
    case jsonin::Kind::Null: return {};
    case jsonin::Kind::Bool: return raw[0] == 't' ? "ja" : "nein";
    case jsonin::Kind::String: return jsonin::decodeString(raw);
    case jsonin::Kind::Number: {
      double v = std::strtod(std::string(raw).c_str(), nullptr);
      if (std::isfinite(v) && v >= -9.2233720368547758e18 && v < 9.2233720368547758e18 &&
          static_cast<double>(static_cast<int64_t>(v)) == v)
        return std::to_string(static_cast<int64_t>(v));
      return jsonout::shortNumber(v);
    }
    default:
      try {
        return nlohmann::json::parse(raw).dump();
      } catch (...) {
        return std::string(raw);
      }
  }
}

std::string Data::Setting(std::string_view key) const {
  auto it = settings.find(std::string(key));
  if (it == settings.end()) return {};
  return settingText(it->second);
}

int64_t Data::NewID() {
  int64_t id = next_id;
  auto bump = [&](const auto& list) {
    for (auto& r : list)
      if (r.id >= id) id = r.id + 1;
  };
  bump(customers);
  bump(machines);
  bump(rentals);
  bump(invoices);
  if (id <= 0) id = 1;
  next_id = id + 1;
  return id;
}
