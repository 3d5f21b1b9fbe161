#include "core/tables.hpp"

#include <sys/mman.h>

#include <cstdint>

#include "core/errors.hpp"

namespace core {

namespace {
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
}  // namespace

void* zeroMemory(std::size_t bytes, const char* what, Fill fill) {
  if (bytes == 0) bytes = 1;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (p == MAP_FAILED)
    fail(Error::Memory, "cannot obtain %zu bytes (%zu MiB) of memory for the %s", bytes,
         (bytes + (1 << 20) - 1) >> 20, what);
  // Said either way, so that the system's default (huge pages always, or only where asked) does
  // not decide. An in-order table's first 2 MiB keep small pages.
  if (bytes >= kHugePageBytes) {
    ::madvise(p, bytes, MADV_NOHUGEPAGE);
    if (fill == Fill::InOrder) {
      auto* at = static_cast<char*>(p);
      const auto start = reinterpret_cast<std::uintptr_t>(at);
      // The first huge page boundary at least 2 MiB in.
      const std::uintptr_t huge =
          ((start + 2 * kHugePageBytes - 1) & ~(kHugePageBytes - 1)) - start;
      if (huge < bytes) ::madvise(at + huge, bytes - huge, MADV_HUGEPAGE);
    }
  }
  return p;
}

void preferHugePages(void* p, std::size_t bytes) { ::madvise(p, bytes, MADV_HUGEPAGE); }

bool prefault(void* p, std::size_t bytes) {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t page = start & ~std::uintptr_t{4095};
  return ::madvise(reinterpret_cast<void*>(page), bytes + (start - page), MADV_POPULATE_WRITE) == 0;
}

void FillAhead::advance(std::size_t used) {
  const auto start = reinterpret_cast<std::uintptr_t>(base_);
  // From the first byte not yet written to a chunk boundary past what is in use.
  std::uintptr_t from = start + ready_;
  std::uintptr_t to = (start + used + kChunkBytes) & ~(kChunkBytes - 1);
  if (to > start + bytes_) to = start + bytes_;
  if (to > from && !prefault(reinterpret_cast<void*>(from), to - from)) {
    ready_ = bytes_;  // not supported here: leave the pages to their faults
    return;
  }
  ready_ = to - start;
}

void releaseMemory(void* p, std::size_t bytes) {
  if (p != nullptr) ::munmap(p, bytes == 0 ? 1 : bytes);
}

}  // namespace core
