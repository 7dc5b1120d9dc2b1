// Load and save of a large data file: 5,000 customers, 500 machines, 20,000 rentals with five
// positions, 10,000 invoices with five items. The generated file is left in the folder given by
// TV3_BENCH_DIR (default /tmp/tv3-bench) so it can be compared with other tools.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sample_data.h"
#include "store/journal.h"
#include "store/model.h"
#include "store/store.h"

namespace {
std::filesystem::path benchDir() {
  const char* d = std::getenv("TV3_BENCH_DIR");
  return d && *d ? d : "/tmp/tv3-bench";
}

const std::string& largeText() {
  static const std::string text = [] {
    auto t = encodeData(makeSample(1)).value();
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

// One change that writes a journal entry, with an empty journal and with ten years' worth of
// entries beside the data file: the save must not grow with the journal.
void BM_UpdateSaveWithJournal(benchmark::State& st) {
  largeText();
  auto dir = benchDir() / ("journal-" + std::to_string(st.range(0)));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(benchDir() / "daten.json", dir / "daten.json");
  {
    journal::File f(dir / journal::kFileName);
    (void)f.open({});
    std::vector<journal::Event> batch(1000, {"Zahlung verbucht", "2026-0001", "1'234.50", "0.00", "2026-01-01 CHF 1'234.50", ""});
    for (int64_t i = 0; i < st.range(0); i += 1000) (void)f.append(f.chain(batch, "2026-01-01T10:00:00+01:00"));
  }
  auto s = Store::OpenStore(dir).value();
  int n = 0;
  for (auto _ : st) {
    auto r = s->Update([&](Data& d) {
      d.invoices[0].internal_notes = std::to_string(++n);
      return Status{};
    });
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_UpdateSaveWithJournal)->Arg(0)->Arg(200000)->Unit(benchmark::kMillisecond);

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
