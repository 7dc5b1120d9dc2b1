/*
 * Answers lookups on the business data: records by id, customers by name, settings as text, and
 * the next free id. A published data set answers through a DataIndex that is built once and
 * shared, while one still being changed is scanned, and both ways give the first record with an
 * id. The index holds pointers into the data set's lists, so it is of use only as long as those
 * records stay where they are. Lookups for changing a record go past the index and ask the list
 * for its own copy.
 */
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "store/format.h"
#include "store/json_in.h"
#include "store/json_out.h"
#include "store/model.h"

namespace {
template <class T, class K>
const T* findById(const Records<T>& list, const K& id) {
  for (auto& r : list)
    if (r.id == id) return &r;
  return nullptr;
}

// The changeable record: found without copying any, then the list's own copy of that one.
template <class T>
T* ownById(Records<T>& list, int64_t id) {
  // Reading through a const reference picks the const operator[] for the search; the non-const
  // one, which yields the list's own copy, runs just for the hit.
  const auto& all = list;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].id == id) return &list[i];
  return nullptr;
}

std::vector<const Customer*> sortedByName(const Data& d);
}  // namespace

DataIndex::DataIndex(const Data& d) {
  // the first record with an id wins, as the scans find it (the lists keep data order)
  for (auto& c : d.customers) customer.add(c.id, &c);
  for (auto& m : d.machines) machine.add(m.id, &m);
  for (auto& r : d.rentals) {
    rental.add(r.id, &r);
    rentalsOfCustomer.add(r.customer_id, &r);
    // Finds the newest labor position with a rate above 0. Dates are compared as text, and `>=`
    // lets the later one in data order win a tie.
    for (auto& p : r.positions)
      if (p.kind == "labor" && p.rate > 0 && (!latestLabor || p.date >= latestLabor->date)) latestLabor = &p;
  }
  customersByName = sortedByName(d);
  std::vector<int64_t> billed;
  for (auto& inv : d.invoices) {
    invoice.add(inv.id, &inv);
    invoicesOfCustomer.add(inv.customer_id, &inv);
    // Lists an invoice once per rental: items of rentals 7, 7 and 9 add it once under 7 and once
    // under 9.
    billed.clear();
    for (auto& it : inv.items)
      if (std::find(billed.begin(), billed.end(), it.rental_id) == billed.end()) {
        billed.push_back(it.rental_id);
        invoicesOfRental.add(it.rental_id, &inv);
      }
  }
  customer.seal();
  machine.seal();
  rental.seal();
  invoice.seal();
  rentalsOfCustomer.seal();
  invoicesOfCustomer.seal();
  invoicesOfRental.seal();
}

// Data that may still change gets a fresh index on every call, as a kept one would go stale. Once
// frozen, the first caller builds it under the lock and later callers share it.
std::shared_ptr<const DataIndex> IndexSlot::shared(const Data& d) const {
  if (!frozen_) return std::make_shared<const DataIndex>(d);
  std::lock_guard lk(mu_);
  if (!index_) index_ = std::make_shared<const DataIndex>(d);
  return index_;
}

std::shared_ptr<const void> IndexSlot::findDerived(const void* tag) const {
  std::lock_guard lk(mu_);
  for (auto& [t, v] : derived_)
    if (t == tag) return v;
  return nullptr;
}

// Two threads may both miss in findDerived and compute the value. The first one stored wins and
// the second caller gets that one back, so both go on with the same object.
std::shared_ptr<const void> IndexSlot::keepDerived(const void* tag, std::shared_ptr<const void> value) const {
  std::lock_guard lk(mu_);
  for (auto& [t, v] : derived_)
    if (t == tag) return v;
  derived_.emplace_back(tag, value);
  return value;
}

std::shared_ptr<const DataIndex> indexOf(const Data& d) { return d.index.shared(d); }

const Customer* Data::Customer(int64_t id) const {
  if (auto* ix = Index()) return ix->customer.first(id);
  return findById(customers, id);
}
// Overload resolution picks this one on any non-const Data, even for a mere read, and it then
// takes the list's own copy of the record. Read through a const Data to avoid that.
Customer* Data::Customer(int64_t id) { return ownById(customers, id); }
const Machine* Data::Machine(int64_t id) const {
  if (auto* ix = Index()) return ix->machine.first(id);
  return findById(machines, id);
}
Machine* Data::Machine(int64_t id) { return ownById(machines, id); }
const Rental* Data::Rental(int64_t id) const {
  if (auto* ix = Index()) return ix->rental.first(id);
  return findById(rentals, id);
}
Rental* Data::Rental(int64_t id) { return ownById(rentals, id); }
const Invoice* Data::Invoice(int64_t id) const {
  if (auto* ix = Index()) return ix->invoice.first(id);
  return findById(invoices, id);
}
Invoice* Data::Invoice(int64_t id) { return ownById(invoices, id); }
// Jobs and employees have no part in the index, so these scan even a published data set.
const Job* Data::Job(int64_t id) const { return findById(jobs, id); }
Job* Data::Job(int64_t id) { return ownById(jobs, id); }
const Employee* Data::Employee(const std::string& id) const { return findById(employees, id); }

namespace {
std::vector<const Customer*> sortedByName(const Data& d) {
  // The lower-cased name is worked out once per customer, not in every comparison; equal names
  // keep data order.
  std::vector<std::pair<std::string, const Customer*>> keyed;
  keyed.reserve(d.customers.size());
  for (auto& c : d.customers) keyed.emplace_back(fmtx::lowerText(Name(c)), &c);
  std::stable_sort(keyed.begin(), keyed.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<const Customer*> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(k.second);
  return out;
}
}  // namespace

std::vector<const Customer*> customersByName(const Data& d) {
  if (auto* ix = d.Index()) return ix->customersByName;
  return sortedByName(d);
}

// First name "A", last name "B" and company "C" give "A B – C". Trimming drops the blank left when
// one of the two names is missing.
std::string Name(const Customer& c) {
  std::string person = fmtx::trimText(c.first_name + " " + c.last_name);
  if (!c.company.empty()) return person.empty() ? c.company : person + " – " + c.company;
  if (!person.empty()) return person;
  return "Kunde " + std::to_string(c.id);
}

std::string Name(const Employee& e) { return e.name.empty() ? e.login : e.name; }

std::string Data::CustomerName(int64_t id) const {
  // `::Customer` is the type; inside Data the plain name means the lookup method.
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
      // The range is tested before the cast, because casting a double outside int64_t is
      // undefined. The upper bound is 2^63, which no longer fits, hence `<`. So 5.0 gives "5",
      // while 5.5 goes on to shortNumber.
      if (std::isfinite(v) && v >= -9.2233720368547758e18 && v < 9.2233720368547758e18 &&
          static_cast<double>(static_cast<int64_t>(v)) == v)
        return std::to_string(static_cast<int64_t>(v));
      return jsonout::shortNumber(v);
    }
    default:
      // Text that does not parse is handed back as it stands, which keeps this function from
      // failing on a damaged setting.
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

// Starts at next_id and moves past any higher id in use, so a stale counter does no harm: with
// next_id 5 and a customer 9 it returns 10 and leaves next_id at 11.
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
  bump(jobs);
  // A new data set starts with next_id 0, and 0 stands for "none" in references, so the first id
  // is 1.
  if (id <= 0) id = 1;
  next_id = id + 1;
  return id;
}
