// The heap and the system: freed memory goes back to the system instead of staying with the
// process after a large page or a load.
#pragma once

namespace memx {
// Once at start: large blocks (a rendered list, a file's bytes) each get their own pages, which
// go back when freed, and the threads share few heap areas.
void tuneHeap();
// Returns what the heap holds free to the system.
void giveBack();
}  // namespace memx
