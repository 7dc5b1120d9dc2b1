// Stop signals: SIGINT and SIGTERM are blocked in every thread and taken by one waiting thread.
#pragma once

namespace sig {
// Call in main before any thread starts, so that all threads inherit the blocked set.
void blockStopSignals();
// Blocks until SIGINT or SIGTERM arrives; returns the signal number.
int waitForStopSignal();
}  // namespace sig
