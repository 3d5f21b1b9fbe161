#include "core/tables.hpp"

#include <sys/mman.h>

#include "core/errors.hpp"

namespace core {

void* zeroMemory(std::size_t bytes, const char* what) {
  if (bytes == 0) bytes = 1;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (p == MAP_FAILED)
    fail(Error::Memory, "cannot obtain %zu bytes (%zu MiB) of memory for the %s", bytes,
         (bytes + (1 << 20) - 1) >> 20, what);
  // Large tables are read at scattered places: huge pages cut the page faults and TLB misses
  // by a factor of 512. Pages that are never touched still cost nothing.
  if (bytes >= kHugePageThreshold) ::madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

void releaseMemory(void* p, std::size_t bytes) {
  if (p != nullptr) ::munmap(p, bytes == 0 ? 1 : bytes);
}

void choosePageSize(void* table, std::size_t bytes, std::uint64_t probes) {
  ::madvise(table, bytes, probes >= (bytes >> 12) ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

}  // namespace core
