// Writes a sample data file for the page benchmarks: make_data DIR DIVISOR -> DIR/daten.json.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sample_data.h"
#include "store/store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_data DIR DIVISOR\n");
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  auto text = encodeData(makeSample(std::atoi(argv[2])));
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().msg.c_str());
    return 1;
  }
  std::ofstream(std::filesystem::path(argv[1]) / "daten.json", std::ios::binary) << *text;
  return 0;
}
