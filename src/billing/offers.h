// Business operations on offers: save (new or changed) and delete.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "billing/positions.h"
#include "platform/error.h"
#include "store/model.h"

namespace billing {
struct OfferInput {
  int64_t id = 0;  // 0: a new offer, numbered in the series of its date
  int64_t customerId = 0;
  std::string recipient;  // a free address instead of a customer
  std::string language;   // the document's language for a free address ("de", "fr", "it", "en")
  std::string date, validUntil, title, intro, notes;
  std::vector<PositionRow> rows;
  std::string now;  // the moment of the change, as stored
};
// Everything wrong with the form at once: recipient, language and the rows.
std::vector<FieldProblem> offerProblems(const OfferInput& in);
// The id of the saved offer; an empty title becomes "Offerte"; refused with all of `offerProblems`.
Result<int64_t> saveOffer(Data& d, const OfferInput& in);
Status deleteOffer(Data& d, int64_t id);

// The offer's state: "offen" (also for none), "angenommen", "abgelehnt".
extern const char* const kOfferOpen;
extern const char* const kOfferAccepted;
extern const char* const kOfferDeclined;
std::string offerState(const Offer& o);
// Refused for an unknown state and, once the offer became a rental, for any but "angenommen".
Status setOfferState(Data& d, int64_t id, const std::string& state);
// The rental the offer became, or none (never taken over, or that rental deleted).
const Rental* rentalOfOffer(const Data& d, const Offer& o);

struct OfferTakeOver {
  int64_t offerId = 0;
  int64_t customerId = 0;    // for an offer to a free address: the customer the work is for
  bool newCustomer = false;  // … or a new customer made from the address
  std::string now;
};
// An accepted offer becomes a rental of its customer with its positions (machines, rates, texts,
// VAT classes), each linked to the other. Taken over again, it answers the rental made the first
// time.
Result<int64_t> offerToRental(Data& d, const OfferTakeOver& in);
// A customer made from a free address: first line the name (a company), the last "[XX-]code
// town" (the prefix gives the country), the lines between the street.
Customer customerFromAddress(const std::string& address);
// The offer with the id, or none.
Offer* findOffer(Data& d, int64_t id);
const Offer* findOffer(const Data& d, int64_t id);
}  // namespace billing
