// The business's own data: the start of a new data set and changes to the settings (sender,
// IBAN, rates, switches). Both keep the payment part possible: an IBAN goes only with a sender
// that has name, postal code and town.
#pragma once
#include <map>
#include <string>

#include "billing/field_problem.h"
#include "platform/error.h"
#include "store/model.h"

namespace billing {
// Empty, or a Swiss or Liechtenstein IBAN of 21 characters (spaces already taken out) with a
// correct check digit. `hint` goes after the message about the form of the IBAN.
Status checkIban(const std::string& iban, const std::string& hint = "");

// What the first-run form gives; an IBAN with spaces is accepted.
struct NewBusiness {
  std::string owner_name{}, company_name{}, street{}, house_no{}, zip{}, city{}, phone{}, email{}, iban{};
};
// A fresh data set with the sender and the usual defaults (payment in 30 days, 5-Rappen rounding,
// rentals billed with their invoice).
Result<Data> startBusiness(const NewBusiness& in);

// The settings a form posted: only the members it carries change. Texts as typed (the IBAN
// already without spaces), numbers already read; `switches` only when the form showed them, as
// an unticked box is not posted at all.
struct SettingsChange {
  std::map<std::string, std::string> texts;
  std::map<std::string, double> numbers;
  std::map<std::string, bool> switches;
};
// The IBAN and the numbers' range, before any change (a page runs it first, as the customer and
// machine pages run theirs).
Status checkSettings(const SettingsChange& c);
// True when the change leaves a VAT number with a normal rate of 0 (invoices without VAT) and the data did not
// hold that already: the page asks once.
bool zeroRateToAsk(const Data& d, const SettingsChange& c);
// Every mistake of a change at once, each naming the settings field.
std::vector<FieldProblem> settingsProblems(const SettingsChange& c);
// A date format that shows dates as the stored one does keeps the stored value. A refused change
// may have touched `d` already (run inside Store::Update, which then keeps nothing).
Status changeSettings(Data& d, const SettingsChange& c);
}  // namespace billing
