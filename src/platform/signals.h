// Stop requests: on POSIX systems SIGINT and SIGTERM, blocked in every thread and taken by one
// waiting thread; on Windows Ctrl+C, the closing of the console, log-off and shut-down.
#pragma once

namespace sig {
// Call in main before any thread starts, so that all threads inherit the blocked set.
void blockStopSignals();
// Blocks until a stop request arrives; returns the signal number (2 for the Windows requests).
int waitForStopSignal();
// Tells a waiting stop request that the program has stopped in order (Windows ends the process
// once the request is answered).
void stopFinished();
}  // namespace sig
