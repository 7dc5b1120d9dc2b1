// A data set of the shape ten years of use leave: at divisor 1 5,000 customers, 500 machines,
// 20,000 rentals with five positions and 10,000 invoices with five items (about 40 MB as a data
// file); divisor 20 gives the realistic 2 MB file.
#pragma once
#include <string>

#include "store/model.h"

// With halfOpen, every second invoice is neither sent nor paid (a user who never ticks them).
inline Data makeSample(int divisor, bool halfOpen = false) {
  const int customers = 5000 / divisor, machines = 500 / divisor, rentals = 20000 / divisor,
            invoices = 10000 / divisor;
  Data d;
  d.tv3_meta = {1, kAppVersion, "Neu begonnen", "2026-01-01T00:00:00+01:00", "", true, "2026-01-01"};
  d.next_id = 1;
  d.settings["owner_name"] = "\"Hans Muster\"";
  d.settings["vat_rate"] = "8.1";
  for (int i = 0; i < customers; ++i) {
    Customer c;
    c.id = d.NewID();
    c.first_name = "Vorname" + std::to_string(i);
    c.last_name = "Nachname";
    c.street = "Dorfstrasse " + std::to_string(i % 200);
    c.zip = "8" + std::to_string(100 + i % 800);
    c.city = "Musterwil";
    c.country = "CH";
    c.created_at = "2025-01-01T10:00:00";
    d.customers.push_back(std::move(c));
  }
  for (int i = 0; i < machines; ++i) {
    Machine m;
    m.id = d.NewID();
    m.name = "Maschine " + std::to_string(i);
    m.unit = "h";
    m.rate = 45.5 + i % 30;
    m.active = true;
    m.min_rent = i % 3 ? 0 : 80;
    d.machines.push_back(std::move(m));
  }
  for (int i = 0; i < rentals; ++i) {
    Rental r;
    r.id = d.NewID();
    r.customer_id = d.customers[static_cast<size_t>(i % customers)].id;
    r.description = "Arbeit auf Parzelle " + std::to_string(i);
    for (int p = 1; p <= 5; ++p) {
      Position pos;
      pos.id = p;
      pos.kind = p == 5 ? "labor" : "machine";
      pos.machine_id = p == 5 ? 0 : d.machines[static_cast<size_t>((i + p) % machines)].id;
      pos.text = "Position " + std::to_string(p);
      pos.date = "2025-0" + std::to_string(1 + p) + "-1" + std::to_string(p);
      pos.quantity = 1.25 * p;
      pos.unit = "h";
      pos.rate = 65.5;
      r.positions.push_back(std::move(pos));
    }
    r.created_at = r.updated_at = "2025-03-01T08:00:00";
    d.rentals.push_back(std::move(r));
  }
  for (int i = 0; i < invoices; ++i) {
    Invoice inv;
    inv.id = d.NewID();
    inv.number = "2025-" + std::to_string(1000 + i);
    inv.customer_id = d.customers[static_cast<size_t>(i % customers)].id;
    inv.date = "2025-04-01";
    inv.due_date = "2025-05-01";
    inv.title = "Rechnung";
    for (int p = 1; p <= 5; ++p) {
      InvoiceItem it;
      it.rental_id = d.rentals[static_cast<size_t>(i)].id;
      it.position_id = p;
      it.text = "Position " + std::to_string(p);
      it.quantity = 1.25 * p;
      it.unit = "h";
      it.rate = 65.5;
      it.amount = 81.88 * p;
      it.kind = "machine";
      inv.items.push_back(std::move(it));
    }
    // as in real use, the rentals billed and all but the newest invoices sent and paid
    d.rentals[static_cast<size_t>(i)].billed = true;
    inv.sent = halfOpen ? i % 2 == 0 : i < invoices - invoices / 100;
    inv.paid = halfOpen ? i % 2 == 0 : i < invoices - invoices / 50;
    d.invoices.push_back(std::move(inv));
  }
  return d;
}

