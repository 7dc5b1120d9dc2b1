// Test helper: opens the store in the folder given and saves changes as fast as it can until
// it is killed (each change a customer and an invoice). Prints "bereit" once the first change is
// saved.
#include <cstdio>
#include <string>

#include "store/store.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto s = Store::OpenStore(argv[1], {std::chrono::milliseconds(5000)});
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().msg.c_str());
    return 1;
  }
  auto& store = **s;
  if (!store.Get()) {
    Data d;
    d.next_id = 1;
    if (!store.Replace(d, "Neu begonnen")) return 1;
  }
  bool told = false;
  for (long i = 0;; ++i) {
    auto st = store.Update([i](Data& d) -> Status {
      Customer c;
      c.id = d.NewID();
      c.last_name = "Kunde mit einem etwas längeren Namen " + std::to_string(i);
      c.notes = std::string(200, 'x');
      d.customers.push_back(c);
      // and an invoice, so that every save has an entry in the journal of the books
      Invoice inv;
      inv.id = d.NewID();
      inv.number = "B-" + std::to_string(i);
      inv.customer_id = c.id;
      inv.items.push_back({});
      inv.items.back().amount = 10;
      d.invoices.push_back(inv);
      return {};
    });
    if (!st) return 1;
    if (!told) {
      std::printf("bereit\n");
      std::fflush(stdout);
      told = true;
    }
  }
}
