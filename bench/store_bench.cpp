// Load and save of a large data file: 5,000 customers, 500 machines, 20,000 rentals with five
// positions, 10,000 invoices with five items. The generated file is left in the folder given by
// TV3_BENCH_DIR (default /tmp/tv3-bench) so it can be compared with other tools.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "store/model.h"
#include "store/store.h"

namespace {
std::filesystem::path benchDir() {
  const char* d = std::getenv("TV3_BENCH_DIR");
  return d && *d ? d : "/tmp/tv3-bench";
}

Data makeLarge() {
  Data d;
  d.tv3_meta = {1, kAppVersion, "Neu begonnen", "2026-01-01T00:00:00+01:00", "", true, "2026-01-01"};
  d.next_id = 1;
  d.settings["owner_name"] = "\"Hans Muster\"";
  d.settings["vat_rate"] = "8.1";
  for (int i = 0; i < 5000; ++i) {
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
  for (int i = 0; i < 500; ++i) {
    Machine m;
    m.id = d.NewID();
    m.name = "Maschine " + std::to_string(i);
    m.unit = "h";
    m.rate = 45.5 + i % 30;
    m.active = true;
    m.min_rent = i % 3 ? 0 : 80;
    d.machines.push_back(std::move(m));
  }
  for (int i = 0; i < 20000; ++i) {
    Rental r;
    r.id = d.NewID();
    r.customer_id = d.customers[static_cast<size_t>(i % 5000)].id;
    r.description = "Arbeit auf Parzelle " + std::to_string(i);
    for (int p = 1; p <= 5; ++p) {
      Position pos;
      pos.id = p;
      pos.kind = p == 5 ? "labor" : "machine";
      pos.machine_id = p == 5 ? 0 : d.machines[static_cast<size_t>((i + p) % 500)].id;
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
  for (int i = 0; i < 10000; ++i) {
    Invoice inv;
    inv.id = d.NewID();
    inv.number = "2025-" + std::to_string(1000 + i);
    inv.customer_id = d.customers[static_cast<size_t>(i % 5000)].id;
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
    d.invoices.push_back(std::move(inv));
  }
  return d;
}

const std::string& largeText() {
  static const std::string text = [] {
    auto t = encodeData(makeLarge()).value();
    std::filesystem::create_directories(benchDir());
    std::ofstream(benchDir() / "daten.json", std::ios::binary) << t;
    return t;
  }();
  return text;
}

void BM_Decode(benchmark::State& st) {
  const auto& text = largeText();
  for (auto _ : st) benchmark::DoNotOptimize(decodeData(text));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& st) {
  auto d = decodeData(largeText()).value();
  for (auto _ : st) benchmark::DoNotOptimize(encodeData(d));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * largeText().size()));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

// One change through the store: copy, change, encode, write, fsync, rename.
void BM_UpdateSave(benchmark::State& st) {
  largeText();
  auto dir = benchDir() / "store";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(benchDir() / "daten.json", dir / "daten.json");
  auto s = Store::OpenStore(dir).value();
  for (auto _ : st) {
    auto r = s->Update([](Data& d) {
      d.customers[0].notes += "x";
      return Status{};
    });
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_UpdateSave)->Unit(benchmark::kMillisecond);

void BM_OpenStore(benchmark::State& st) {
  largeText();
  auto dir = benchDir() / "open";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(benchDir() / "daten.json", dir / "daten.json");
  for (auto _ : st) benchmark::DoNotOptimize(Store::OpenStore(dir));
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
