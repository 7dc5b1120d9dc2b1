#include "billing/offers.h"

#include <algorithm>
#include <utility>

#include "billing/numbering.h"
#include "documents/doc_model.h"
#include "documents/words.h"
#include "store/format.h"
#include "store/money.h"

namespace billing {
const Offer* findOffer(const Data& d, int64_t id) {
  auto it = std::find_if(d.offers.begin(), d.offers.end(), [&](auto& o) { return o.id == id; });
  return it == d.offers.end() ? nullptr : &*it;
}
Offer* findOffer(Data& d, int64_t id) {
  auto it = std::find_if(d.offers.begin(), d.offers.end(), [&](auto& o) { return o.id == id; });
  return it == d.offers.end() ? nullptr : &d.offers.mut(it);
}

std::vector<FieldProblem> offerProblems(const OfferInput& in) {
  std::vector<FieldProblem> out;
  if (in.customerId == 0 && in.recipient.empty())
    out.push_back({"customer_id", "Bitte einen Kunden wählen oder eine Empfängeradresse eintragen."});
  if (!in.language.empty() && !documents::languageKnown(in.language))
    out.push_back({"language", "Die Sprache «" + in.language + "» gibt es für Dokumente nicht (de, fr, it oder en)."});
  for (auto& p : positionProblems(in.rows)) out.push_back(std::move(p));
  return out;
}

Result<int64_t> saveOffer(Data& d, const OfferInput& in) {
  if (auto st = refusedFor(offerProblems(in)); !st) return std::unexpected(st.error());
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

const char* const kOfferOpen = "offen";
const char* const kOfferAccepted = "angenommen";
const char* const kOfferDeclined = "abgelehnt";

std::string offerState(const Offer& o) { return o.state.empty() ? kOfferOpen : o.state; }

const Rental* rentalOfOffer(const Data& d, const Offer& o) {
  const Rental* r = o.rental_id != 0 ? d.Rental(o.rental_id) : nullptr;
  return r && r->offer_id == o.id ? r : nullptr;
}

Status setOfferState(Data& d, int64_t id, const std::string& state) {
  if (state != kOfferOpen && state != kOfferAccepted && state != kOfferDeclined)
    return fail("Den Status «" + state + "» gibt es nicht (offen, angenommen oder abgelehnt).");
  Offer* o = findOffer(d, id);
  if (!o) return fail("Offerte nicht gefunden.");
  if (state != kOfferAccepted && rentalOfOffer(std::as_const(d), *o))
    return fail("Die Offerte ist schon in eine Vermietung übernommen und bleibt angenommen.");
  o->state = state;
  return {};
}

Customer customerFromAddress(const std::string& address) {
  Customer c;
  c.country = "CH";
  auto lines = documents::addressLines(address);
  if (lines.empty()) return c;
  c.company = lines[0];
  size_t streetEnd = lines.size();
  documents::QRAddress place;
  if (lines.size() > 1 && documents::parsePlace(lines.back(), place)) {
    c.zip = place.Zip;
    c.city = place.City;
    c.country = place.Country;
    streetEnd = lines.size() - 1;
  }
  for (size_t i = 1; i < streetEnd; ++i) c.street += (c.street.empty() ? "" : ", ") + lines[i];
  return c;
}

Result<int64_t> offerToRental(Data& d, const OfferTakeOver& in) {
  const Offer* shown = findOffer(std::as_const(d), in.offerId);
  if (!shown) return fail("Offerte nicht gefunden.");
  if (const Rental* made = rentalOfOffer(std::as_const(d), *shown)) return made->id;
  if (offerState(*shown) != kOfferAccepted) return fail("Nur eine angenommene Offerte wird zur Vermietung.");
  int64_t customerId = shown->customer_id;
  if (customerId == 0) customerId = in.customerId;
  if (customerId != 0 && !d.Customer(customerId)) return fail("Kunde nicht gefunden.");
  if (customerId == 0 && !in.newCustomer)
    return fail("Bitte den Kunden wählen, für den die Arbeit ist, oder ihn aus der Adresse anlegen.");
  if (customerId == 0) {
    Customer c = customerFromAddress(shown->recipient);
    if (c.company.empty()) return fail("Die Offerte hat keine Adresse, aus der ein Kunde angelegt werden kann.");
    c.id = d.NewID();
    c.created_at = in.now;
    c.language = shown->language;
    customerId = c.id;
    d.customers.push_back(std::move(c));
  }
  Rental r;
  r.id = d.NewID();
  r.customer_id = customerId;
  r.description = (shown->title.empty() || shown->title == "Offerte" ? "Offerte " + shown->number
                                                                      : shown->title + " (Offerte " + shown->number + ")");
  r.created_at = r.updated_at = in.now;
  r.offer_id = shown->id;
  int64_t next = 1;
  for (const Position& p : shown->positions) {
    Position copy = p;
    copy.id = next++;
    // the class as the offer priced it, also if the machine's class changes later
    if (copy.vat.empty()) copy.vat = money::vatClassOf(d, p);
    r.positions.push_back(std::move(copy));
  }
  int64_t rentalId = r.id;
  d.rentals.push_back(std::move(r));
  findOffer(d, in.offerId)->rental_id = rentalId;
  return rentalId;
}

Status deleteOffer(Data& d, int64_t id) {
  auto it = std::find_if(d.offers.begin(), d.offers.end(), [&](auto& o) { return o.id == id; });
  if (it == d.offers.end()) return fail("Offerte nicht gefunden.");
  d.offers.erase(it);
  return {};
}
}  // namespace billing
