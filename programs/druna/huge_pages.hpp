#pragma once
// Asks the system to back a large table with huge pages. The models probe such tables at
// random, so with small pages nearly every probe would also miss the address translation cache.
// Only advice: where huge pages are not available the table works the same.

#include <sys/mman.h>

#include <cstddef>

namespace druna {

inline void adviseHugePages(void* table, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  ::madvise(table, bytes, MADV_HUGEPAGE);
#else
  (void)table;
  (void)bytes;
#endif
}

}  // namespace druna
