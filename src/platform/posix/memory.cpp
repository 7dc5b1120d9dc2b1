#include "platform/memory.h"

#include <malloc.h>

namespace memx {
void tuneHeap() {
#ifdef __GLIBC__
  // fixed thresholds: glibc would otherwise raise them after each large free and keep such
  // blocks in the heap from then on
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  mallopt(M_ARENA_MAX, 2);
#endif
}

void giveBack() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}
}  // namespace memx
