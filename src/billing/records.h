// Business operations on customers and machines: save, delete (or only deactivate), the FAT
// rate put on a machine. A check of the entered values comes first, so that a page can send the
// user back to the form for those and elsewhere for the rest.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "billing/field_problem.h"

#include "platform/error.h"
#include "store/model.h"

namespace billing {
// The customer's entered fields (id 0: a new customer); country "" means "CH".
struct CustomerInput {
  int64_t id = 0;
  std::string first_name, last_name, company, street, zip, city, country, phone, email, notes, billing_address;
  std::string now;  // the moment of the change, as stored
  std::string language;  // of the documents: "de", "fr", "it", "en"; empty is German
};
// A name or company is needed; the country must be a two-letter code (it goes into the QR bill);
// the language one the documents are made in.
// Everything wrong with a customer, each naming the form's field: no name, a country that is no code, an
// unknown language.
std::vector<FieldProblem> customerProblems(const CustomerInput& in);
Status checkCustomer(const CustomerInput& in);
// The saved customer's id (the country in capitals).
Result<int64_t> saveCustomer(Data& d, const CustomerInput& in);
// The entered fields onto a customer, as saving puts them (also to show a refused form again).
void applyCustomer(Customer& c, const CustomerInput& in);
// Refused while rentals or invoices refer to the customer.
Status deleteCustomer(Data& d, int64_t id);
// A customer who is gone is set inactive (and back): the history stays.
Status setCustomerActive(Data& d, int64_t id, bool active);

struct MachineInput {
  int64_t id = 0;
  std::string name, category, description, tech_data, unit, notes, fat_ref;
  double rate = 0, min_rent = 0, fat_rate = 0;
  std::string vat = "normal";  // the VAT class of its work
  bool active = false;
};
// A name is needed; the rates must lie in the input range.
// Everything wrong with a machine, each naming the form's field: no name, a number outside the input range, an
// unknown VAT class.
std::vector<FieldProblem> machineProblems(const MachineInput& in);
Status checkMachine(const MachineInput& in);
Status saveMachine(Data& d, const MachineInput& in);
// The entered fields onto a machine, as saving puts them (also to show a refused form again).
void applyMachine(Machine& m, const MachineInput& in);
// A machine in use (positions, invoice items) or with a QR code is only deactivated; the
// message says which of the two happened.
Result<std::string> deleteMachine(Data& d, int64_t id);
// A QR code identity for the machine ("m_" and 32 hex digits); one it has is never replaced.
Status createMachineToken(Data& d, int64_t id);
// The FAT rate and its catalogue reference on the machine (and as its own rate with alsoRate);
// the machine's name.
Result<std::string> assignFatRate(Data& d, int64_t id, double rate, const std::string& ref, bool alsoRate);
}  // namespace billing
