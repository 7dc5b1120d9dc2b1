// The program around a fuzz target for AFL++: runs the target once on the file it is given
// (afl-fuzz names each input as "@@") or on standard input. The fork server that AFL++'s
// compiler puts into the program starts it anew for every input.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  std::string in;
  if (argc > 1) {
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
      return 2;
    }
    in.assign(std::istreambuf_iterator<char>(f), {});
  } else {
    in.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.data()), in.size());
  return 0;
}
