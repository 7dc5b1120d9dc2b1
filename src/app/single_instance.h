// Is another copy of the program answering on the port?
#pragma once

// True exactly when http://127.0.0.1:<port>/api/ping answers within 800 ms with a JSON object
// of texts whose "app" is "Tarvolin 3".
bool alreadyRunning(int port);
