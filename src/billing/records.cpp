#include "billing/records.h"

#include <algorithm>

#include "documents/words.h"
#include "platform/secret.h"
#include "store/countries.h"
#include "store/format.h"
#include "store/money.h"

namespace billing {
namespace {
std::string countryOf(const CustomerInput& in) {
  std::string c = fmtx::upperASCII(in.country);
  return c.empty() ? "CH" : c;
}
}  // namespace

std::vector<FieldProblem> customerProblems(const CustomerInput& in) {
  std::vector<FieldProblem> out;
  if (in.first_name.empty() && in.last_name.empty() && in.company.empty())
    out.push_back({"last_name", "Bitte Name oder Betrieb eintragen."});
  // the country goes into the QR bill's payer address, which takes only ISO 3166 codes
  if (!isCountryCode(countryOf(in)))
    out.push_back({"country", "Das Land bitte als Ländercode mit zwei Buchstaben eintragen (z.B. CH, DE, AT, FR, IT, LI)."});
  if (!in.language.empty() && !documents::languageKnown(in.language))
    out.push_back({"language", "Die Sprache «" + in.language + "» gibt es für Dokumente nicht (de, fr, it oder en)."});
  return out;
}

Status checkCustomer(const CustomerInput& in) { return refusedFor(customerProblems(in)); }

Result<int64_t> saveCustomer(Data& d, const CustomerInput& in) {
  if (auto st = checkCustomer(in); !st) return std::unexpected(st.error());
  Customer* c = nullptr;
  if (in.id != 0) {
    c = d.Customer(in.id);
    if (!c) return fail("Kunde nicht gefunden.");
  } else {
    Customer n;
    n.id = d.NewID();
    n.created_at = in.now;
    d.customers.push_back(std::move(n));
    c = &d.customers.back();
  }
  applyCustomer(*c, in);
  return c->id;
}

void applyCustomer(Customer& c, const CustomerInput& in) {
  c.first_name = in.first_name;
  c.last_name = in.last_name;
  c.company = in.company;
  c.street = in.street;
  c.zip = in.zip;
  c.city = in.city;
  c.country = countryOf(in);
  c.phone = in.phone;
  c.email = in.email;
  c.notes = in.notes;
  c.billing_address = in.billing_address;
  c.language = in.language;
}

Status deleteCustomer(Data& d, int64_t id) {
  for (auto& rt : d.rentals)
    if (rt.customer_id == id) return fail("Dieser Kunde hat Vermietungen und kann nicht gelöscht werden.");
  for (auto& inv : d.invoices)
    if (inv.customer_id == id) return fail("Dieser Kunde hat Rechnungen und kann nicht gelöscht werden.");
  auto it = std::find_if(d.customers.begin(), d.customers.end(), [&](auto& c) { return c.id == id; });
  if (it == d.customers.end()) return fail("Kunde nicht gefunden.");
  d.customers.erase(it);
  return {};
}

Status setCustomerActive(Data& d, int64_t id, bool active) {
  Customer* c = d.Customer(id);
  if (!c) return fail("Kunde nicht gefunden.");
  c->inactive = !active;
  return {};
}

std::vector<FieldProblem> machineProblems(const MachineInput& in) {
  std::vector<FieldProblem> out;
  if (in.name.empty()) out.push_back({"name", "Bitte eine Bezeichnung eintragen."});
  for (auto [value, field, what] : {std::tuple{in.rate, "rate", "Der Tarif"}, {in.min_rent, "min_rent", "Die Mindestmiete"},
                                    {in.fat_rate, "fat_rate", "Der FAT-Tarif"}})
    if (!inputInRange(value)) out.push_back({field, outOfRangeText(what)});
  if (!money::vatClassKnown(in.vat))
    out.push_back({"vat", "Die MWST-Klasse «" + in.vat + "» gibt es nicht (normal, reduziert oder befreit)."});
  return out;
}

Status checkMachine(const MachineInput& in) { return refusedFor(machineProblems(in)); }

Status saveMachine(Data& d, const MachineInput& in) {
  if (auto st = checkMachine(in); !st) return st;
  Machine* m = nullptr;
  if (in.id != 0) {
    m = d.Machine(in.id);
    if (!m) return fail("Maschine nicht gefunden.");
  } else {
    Machine n;
    n.id = d.NewID();
    d.machines.push_back(std::move(n));
    m = &d.machines.back();
  }
  applyMachine(*m, in);
  return {};
}

void applyMachine(Machine& m, const MachineInput& in) {
  m.name = in.name;
  m.category = in.category;
  m.description = in.description;
  m.tech_data = in.tech_data;
  m.unit = in.unit;
  m.notes = in.notes;
  m.fat_ref = in.fat_ref;
  m.rate = in.rate;
  m.min_rent = in.min_rent;
  m.fat_rate = in.fat_rate;
  m.vat = in.vat;
  m.active = in.active;
}

Result<std::string> deleteMachine(Data& d, int64_t id) {
  bool used = false;
  for (auto& rt : d.rentals)
    for (auto& p : rt.positions) used = used || p.machine_id == id;
  for (auto& inv : d.invoices)
    for (auto& it : inv.items) used = used || it.machine_id == id;
  auto pos = std::find_if(d.machines.begin(), d.machines.end(), [&](auto& m) { return m.id == id; });
  if (pos == d.machines.end()) return fail("Maschine nicht gefunden.");
  if (used || !pos->qr_token.empty()) {
    d.machines.mut(pos).active = false;
    return std::string("Die Maschine wird verwendet oder hat einen QR-Code – sie wurde deshalb nur deaktiviert.");
  }
  d.machines.erase(pos);
  return std::string("Maschine gelöscht.");
}

Status createMachineToken(Data& d, int64_t id) {
  Machine* m = d.Machine(id);
  if (!m) return fail("Maschine nicht gefunden.");
  if (!m->qr_token.empty()) return fail("Diese Maschine hat schon eine QR-Kennung – sie bleibt unverändert.");
  auto hex = secret::randomHex(16);
  if (!hex) return std::unexpected(hex.error());
  m->qr_token = "m_" + *hex;
  return {};
}

Result<std::string> assignFatRate(Data& d, int64_t id, double rate, const std::string& ref, bool alsoRate) {
  if (id == 0) return fail("Bitte eine Maschine wählen.");
  if (!inputInRange(rate)) return fail(outOfRangeText("Der Tarif"));
  Machine* m = d.Machine(id);
  if (!m) return fail("Maschine nicht gefunden.");
  m->fat_rate = rate;
  m->fat_ref = ref;
  if (alsoRate) m->rate = rate;
  return m->name;
}
}  // namespace billing
