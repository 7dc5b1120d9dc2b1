#include "platform/memory.h"

#include <malloc.h>
#include <windows.h>

namespace memx {
// The Windows heap gives large blocks their own pages already.
void tuneHeap() {}

void giveBack() {
  _heapmin();
  ::HeapCompact(::GetProcessHeap(), 0);
}
}  // namespace memx
