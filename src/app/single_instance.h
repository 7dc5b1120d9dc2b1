// Is another copy of the program answering on the port?
#pragma once

namespace app {

// The program's own port on 127.0.0.1.
inline constexpr int kProgramPort = 8733;

// True exactly when http://127.0.0.1:<port>/api/ping answers within 800 ms with a JSON object
// of texts whose "app" is "Tarvolin 3".
bool alreadyRunning(int port);
}  // namespace app
