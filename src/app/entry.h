// The program's entry: command line, data folder, log, single instance, store, server, stop.
#pragma once
#include <filesystem>

namespace app {

// The data folder: TARVOLIN3_DATEN when set and not empty, else "Tarvolin 3" in the user's
// configuration folder (or home folder).
std::filesystem::path dataDir();

int runMain(int argc, char** argv);
}  // namespace app
