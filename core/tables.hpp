#pragma once
// Large model tables obtained zero-filled from the system. Pages that are never touched cost
// no memory, so a small input uses only what it reaches, and nothing is ever cleared by hand.

#include <cstddef>
#include <cstdint>

namespace core {

// Tables at least this large are backed by huge pages where the system offers them.
inline constexpr std::size_t kHugePageThreshold = std::size_t{32} << 20;

// Reserves bytes of zero-filled memory; on failure the run ends naming the size and purpose.
void* zeroMemory(std::size_t bytes, const char* what);

// Huge pages spare the address translation misses of a table probed at random, but each is
// backed as a whole: a short input that touches a few thousand scattered entries would fill all
// of a 2 GiB table. They pay once the probes reach the number of 4 KiB pages, when most small
// pages would be touched too; below that the table keeps small pages. For a table from
// zeroMemory, given the number of scattered probes a run expects.
void choosePageSize(void* table, std::size_t bytes, std::uint64_t probes);

template <class T>
T* zeroTable(std::size_t count, const char* what) {
  return static_cast<T*>(zeroMemory(count * sizeof(T), what));
}

}  // namespace core
