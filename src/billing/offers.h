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
// The id of the saved offer; an empty title becomes "Offerte".
Result<int64_t> saveOffer(Data& d, const OfferInput& in);
Status deleteOffer(Data& d, int64_t id);
// The offer with the id, or none.
Offer* findOffer(Data& d, int64_t id);
const Offer* findOffer(const Data& d, int64_t id);
}  // namespace billing
