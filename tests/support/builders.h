// The one way a test makes a customer, a machine or a position: what most tests need as
// arguments, the rest by name, e.g. position("machine", 5, 2, 85).on("2026-05-01").text("Mähen").
// A builder turns into its record where one is expected (push_back, a vector's braces, a
// parameter); `.done()` names the record where `auto` would keep the builder.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "store/model.h"

namespace testing_support {

class PositionBuilder {
 public:
  PositionBuilder(std::string kind, int64_t machine, double qty, double rate) {
    p_.kind = std::move(kind);
    p_.machine_id = machine;
    p_.quantity = qty;
    p_.rate = rate;
  }
  PositionBuilder& id(int64_t v) { return p_.id = v, *this; }
  PositionBuilder& on(std::string date) { return p_.date = std::move(date), *this; }
  PositionBuilder& text(std::string v) { return p_.text = std::move(v), *this; }
  PositionBuilder& unit(std::string v) { return p_.unit = std::move(v), *this; }
  PositionBuilder& note(std::string v) { return p_.note = std::move(v), *this; }
  PositionBuilder& vat(std::string v) { return p_.vat = std::move(v), *this; }
  operator Position() const { return p_; }
  Position done() const { return p_; }

 private:
  Position p_;
};
// kind "machine", "labor" or "service"; machine 0 for none
inline PositionBuilder position(std::string kind, int64_t machine, double qty, double rate) {
  return PositionBuilder(std::move(kind), machine, qty, rate);
}

class CustomerBuilder {
 public:
  CustomerBuilder(int64_t id, std::string first, std::string last) {
    c_.id = id;
    c_.first_name = std::move(first);
    c_.last_name = std::move(last);
  }
  CustomerBuilder& company(std::string v) { return c_.company = std::move(v), *this; }
  CustomerBuilder& address(std::string street, std::string zip, std::string city, std::string country = "CH") {
    c_.street = std::move(street);
    c_.zip = std::move(zip);
    c_.city = std::move(city);
    c_.country = std::move(country);
    return *this;
  }
  CustomerBuilder& email(std::string v) { return c_.email = std::move(v), *this; }
  CustomerBuilder& language(std::string v) { return c_.language = std::move(v), *this; }
  CustomerBuilder& billingAddress(std::string v) { return c_.billing_address = std::move(v), *this; }
  operator Customer() const { return c_; }
  Customer done() const { return c_; }

 private:
  Customer c_;
};
inline CustomerBuilder customer(int64_t id, std::string first, std::string last) {
  return CustomerBuilder(id, std::move(first), std::move(last));
}

class MachineBuilder {
 public:
  MachineBuilder(int64_t id, std::string name, double rate, std::string unit) {
    m_.id = id;
    m_.name = std::move(name);
    m_.rate = rate;
    m_.unit = std::move(unit);
  }
  // in the list of machines offered for new work (a record starts without)
  MachineBuilder& active() { return m_.active = true, *this; }
  MachineBuilder& minRent(double v) { return m_.min_rent = v, *this; }
  MachineBuilder& category(std::string v) { return m_.category = std::move(v), *this; }
  MachineBuilder& vat(std::string v) { return m_.vat = std::move(v), *this; }
  MachineBuilder& qrToken(std::string v) { return m_.qr_token = std::move(v), *this; }
  operator Machine() const { return m_; }
  Machine done() const { return m_; }

 private:
  Machine m_;
};
inline MachineBuilder machine(int64_t id, std::string name, double rate = 0, std::string unit = "") {
  return MachineBuilder(id, std::move(name), rate, std::move(unit));
}

}  // namespace testing_support
