// Socket settings that differ between the systems.
#pragma once
#include <cstdint>

namespace net {
// Options for a listening socket: the port may be taken again right after a stop, but never
// shared with a second program that listens on it at the same time.
void prepareListenSocket(std::uintptr_t sock);
// Lets up to `n` new connections wait for their accept on a socket that listens already (a
// burst of clients then waits instead of being refused and retried a second later).
void widenListenQueue(std::uintptr_t sock, int n);
}  // namespace net
