#include "platform/net.h"

#include <winsock2.h>

namespace net {
void prepareListenSocket(std::uintptr_t sock) {
  // SO_REUSEADDR would let another program take over the port while this one listens on it;
  // SO_EXCLUSIVEADDRUSE keeps it ours alone
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

void widenListenQueue(std::uintptr_t sock, int n) {
  // Winsock keeps the first queue length of a listening socket; the program listens for one user
  ::listen(static_cast<SOCKET>(sock), n);
}
}  // namespace net
