// A standalone fuzzing driver for the targets in this folder (GCC has no libFuzzer): runs every
// file of the corpus folder, then mutations of them (bit flips, byte changes, insertions,
// deletions, repeats, splices of two inputs) until the time is up. The input being tried is
// written to "<target>.crash" when the sanitizers abort, so a finding can be replayed with
// `<target> --one FILE`.
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
// Global because a signal handler takes no arguments of its own: onAbort finds the input and the
// file name here.
std::string g_current;
std::string g_crashFile;

// Saves the current input with plain system calls, since streams and allocation are not allowed in
// a signal handler.
void onAbort(int) {
  int fd = ::open(g_crashFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    [[maybe_unused]] auto n = ::write(fd, g_current.data(), g_current.size());
    ::close(fd);
  }
  // The default action must be back before the signal is raised again, or it would lead into this
  // handler once more instead of ending the process.
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

// The input is stored before the target runs, so that onAbort has it if the target aborts.
void run(const std::string& in) {
  g_current = in;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.data()), in.size());
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Applies one to eight random edits in a row to its own copy of the input; the corpus itself stays
// unchanged.
std::string mutate(std::string s, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
  // Gives 0 to n - 1, and 0 for n = 0, which avoids a modulo by zero.
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  static const char* tokens[] = {"{", "}", "[", "]", "\"", ",", ":", "\\u0000", "1e308", "-0", "null", "&", "=", "%",
                                 "%FF", "\xFF", "\xC3", "..", "/", "\r\n", "9999999999999999999", "\x89PNG"};
  int rounds = 1 + static_cast<int>(pick(8));
  for (int r = 0; r < rounds; ++r) {
    switch (pick(8)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 2: s.insert(pick(s.size() + 1), 1, static_cast<char>(rng())); break;
      case 3:
        if (!s.empty()) {
          size_t at = pick(s.size());
          // Removes 1 to 16 bytes but never past the end: with 10 bytes and at = 7, min(16, 3)
          // leaves a length of 1 to 3.
          s.erase(at, 1 + pick(std::min<size_t>(16, s.size() - at)));
        }
        break;
      case 4: s.insert(pick(s.size() + 1), tokens[pick(std::size(tokens))]); break;
      case 5:
        // A round adds at most 7 repeats of 64 bytes, and inputs of 64 KiB or more are not
        // repeated further.
        if (!s.empty() && s.size() < (1u << 16)) {
          size_t at = pick(s.size()), len = 1 + pick(std::min<size_t>(64, s.size() - at));
          std::string part = s.substr(at, len);
          for (size_t k = pick(8); k > 0; --k) s.insert(at, part);
        }
        break;
      case 6:
        if (!corpus.empty()) {
          const std::string& other = corpus[pick(corpus.size())];
          size_t from = pick(other.size() + 1);
          // The + 1 lets the slice start at the very end, so either side of the splice may be
          // empty.
          s = s.substr(0, pick(s.size() + 1)) + other.substr(from, pick(other.size() - from + 1));
        }
        break;
      default:
        if (!s.empty()) s.resize(pick(s.size() + 1));
        break;
    }
  }
  // Caps the result at 1 MiB, which bounds the time and memory of a single run.
  if (s.size() > (1u << 20)) s.resize(1u << 20);
  return s;
}
}  // namespace

int main(int argc, char** argv) {
  std::string self = std::filesystem::path(argv[0]).filename().string();
  // A replay runs before onAbort is installed, so an abort here does not overwrite the saved crash
  // file.
  if (argc == 3 && std::string(argv[1]) == "--one") {
    g_crashFile = self + ".crash";
    run(readFile(argv[2]));
    return 0;
  }
  if (argc < 3) {
    std::cerr << "usage: " << self << " CORPUS-FOLDER SECONDS [SEED] | --one FILE\n";
    return 2;
  }
  g_crashFile = self + ".crash";
  std::signal(SIGABRT, onAbort);
  std::vector<std::string> corpus;
  for (auto& e : std::filesystem::directory_iterator(argv[1]))
    if (e.is_regular_file()) corpus.push_back(readFile(e.path()));
  // The loop below takes a random index modulo the corpus size, so there must be at least one
  // entry, even an empty one.
  if (corpus.empty()) corpus.push_back("");
  for (auto& c : corpus) run(c);
  std::mt19937_64 rng(argc > 3 ? std::stoull(argv[3]) : std::random_device{}());
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(argv[2]));
  unsigned long runs = corpus.size();
  while (std::chrono::steady_clock::now() < end) {
    // The clock is read only once per 64 inputs, so a run can go slightly past its time.
    for (int i = 0; i < 64; ++i, ++runs) run(mutate(corpus[rng() % corpus.size()], corpus, rng));
  }
  std::cout << self << ": " << runs << " inputs in " << argv[2] << " s, no crash\n";
  return 0;
}
