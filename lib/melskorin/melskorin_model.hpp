#pragma once
// melskorin's model: melskor's counts with a wider context. The high four bits of the byte three
// back join the last two bytes, which makes 2^20 contexts of 256 pairs of 16-bit counts (1 GiB).
//
// Rows are handed out in the order their contexts first occur, from a pool that reserves room
// for all of them: a file reaches only a fraction of the contexts (a 3 MB executable about
// 200,000 of the 1,048,576), so the memory touched, and the pages the system must clear, follow
// the rows in use instead of being spread over the whole table.

#include <cstdint>

#include "core/tables.hpp"
#include "core/counts.hpp"

namespace melskorin {

struct WideOrder2Model {
  struct CountPair {
    std::uint16_t count0;
    std::uint16_t count1;
  };
  static constexpr std::uint32_t kContexts = std::uint32_t{1} << 20;
  static constexpr std::size_t kEntries = std::size_t{kContexts} << 8;
  // Entries per cache line; a row of 256 entries is 1 KiB, aligned to its size.
  static constexpr std::uint32_t kLine = 64 / sizeof(CountPair);
  static constexpr std::size_t kTableBytes = kEntries * sizeof(CountPair);
  // Each byte reaches a row: at most one new place in the pool.
  static constexpr std::uint64_t kProbesPerByte = 1;

  core::Table<CountPair> counts = core::zeroTable<CountPair>(kEntries, "count table");
  // For each context, 1 + the number of its row in the pool; 0 until the context occurs.
  core::Table<std::uint32_t> rowOf = core::zeroTable<std::uint32_t>(kContexts, "row index");
  std::uint32_t rowsUsed = 1;  // row 0 belongs to the starting context 0
  CountPair* row = counts;
  // (high four bits of the byte three back) * 65536 + (byte before last) * 256 + last byte
  std::uint32_t byteContext = 0;
  std::uint32_t c0 = 1;

  WideOrder2Model() { rowOf[0] = 1; }

  unsigned predict() const { return core::countPrediction(row[c0].count0, row[c0].count1); }

  void update(int y) {
    CountPair& e = row[c0];
    core::learnHalvingAtLimit<65535, true>(e.count0, e.count1, y);
    c0 = 2 * c0 + static_cast<std::uint32_t>(y);  // back to 1 in byteUpdate
    // The sixteen entries four decisions ahead share one cache line: fetch it now.
    if (c0 < 256 / kLine) __builtin_prefetch(&row[c0 * kLine]);
  }

  void byteUpdate(std::uint8_t b) {
    c0 = 1;
    byteContext = (((byteContext >> 12) & 15) << 16) | ((byteContext & 255) << 8) | b;
    std::uint32_t r = rowOf[byteContext];
    if (r == 0) {
      r = ++rowsUsed;
      rowOf[byteContext] = r;
    }
    row = counts + (std::size_t{r - 1} << 8);
    __builtin_prefetch(row);          // the first four decisions
    __builtin_prefetch(row + kLine);  // the fifth
  }
};

}  // namespace melskorin
