#include "platform/net.h"

#include <sys/socket.h>

namespace net {
void prepareListenSocket(std::uintptr_t sock) {
  // SO_REUSEADDR only: SO_REUSEPORT would let a second program listen on the same port
  int yes = 1;
  ::setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void widenListenQueue(std::uintptr_t sock, int n) {
  // listen() again on a listening socket sets its queue anew
  ::listen(static_cast<int>(sock), n);
}
}  // namespace net
