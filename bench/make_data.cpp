// Writes a sample data file for the page benchmarks: make_data DIR DIVISOR -> DIR/daten.json.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sample_data.h"
#include <string_view>

#include "store/store.h"

// Each failure has its own exit code: 2 for wrong arguments, 1 when encoding fails.
int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "offen")) {
    std::fprintf(stderr, "usage: make_data DIR DIVISOR [offen]\n");
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  // makeSample divides its counts by this number and takes indexes modulo the results, so it must
  // lie between 1 and 500, the machine count.
  auto text = encodeData(makeSample(std::atoi(argv[2]), argc == 4));
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().msg.c_str());
    return 1;
  }
  std::ofstream(std::filesystem::path(argv[1]) / "daten.json", std::ios::binary) << *text;
  return 0;
}
