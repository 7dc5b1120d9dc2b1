#include "billing/offers.h"

#include <algorithm>

#include "billing/numbering.h"
#include "docs/words.h"

namespace billing {
const Offer* findOffer(const Data& d, int64_t id) {
  auto it = std::find_if(d.offers.begin(), d.offers.end(), [&](auto& o) { return o.id == id; });
  return it == d.offers.end() ? nullptr : &*it;
}
Offer* findOffer(Data& d, int64_t id) {
  auto it = std::find_if(d.offers.begin(), d.offers.end(), [&](auto& o) { return o.id == id; });
  return it == d.offers.end() ? nullptr : &d.offers.mut(it);
}

Result<int64_t> saveOffer(Data& d, const OfferInput& in) {
  if (in.customerId == 0 && in.recipient.empty())
    return fail("Bitte einen Kunden wählen oder eine Empfängeradresse eintragen.");
  if (!in.language.empty() && !docs::languageKnown(in.language))
    return fail("Die Sprache «" + in.language + "» gibt es für Dokumente nicht (de, fr, it oder en).");
  Offer* o = nullptr;
  if (in.id != 0) {
    o = findOffer(d, in.id);
    if (!o) return fail("Offerte nicht gefunden.");
  }
  auto positions = mergePositions(in.rows, o ? o->positions : std::vector<Position>{});
  if (!positions) return std::unexpected(positions.error());
  if (!o) {
    Offer n;
    n.id = d.NewID();
    n.created_at = in.now;
    n.number = nextOfferNumber(d, in.date);
    d.offers.push_back(std::move(n));
    o = &d.offers.back();
  }
  o->customer_id = in.customerId;
  o->recipient = in.recipient;
  o->language = in.language;
  o->date = in.date;
  o->valid_until = in.validUntil;
  o->title = in.title.empty() ? "Offerte" : in.title;
  o->intro = in.intro;
  o->notes = in.notes;
  o->positions = std::move(*positions);
  return o->id;
}

Status deleteOffer(Data& d, int64_t id) {
  auto it = std::find_if(d.offers.begin(), d.offers.end(), [&](auto& o) { return o.id == id; });
  if (it == d.offers.end()) return fail("Offerte nicht gefunden.");
  d.offers.erase(it);
  return {};
}
}  // namespace billing
