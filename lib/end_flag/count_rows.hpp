#pragma once
// Rows of 16-bit count pairs for the end-flag programs.
//
// A byte's coding tree has 512 node numbers, but the end flag (node 1) is followed only by the
// data bits behind a flag of 0 (nodes 2..383): after a flag of 1 nothing more is coded. So a
// row holds just the 256 reachable pairs, in the order of `treePos`: 0 for the end flag, then 1
// followed by the data bits coded so far (1..255). The unreachable pairs would stay zero for
// ever; leaving them out halves the memory touched and keeps a byte's path in fewer cache lines.

#include <cstdint>
#include <utility>

#include "core/counts.hpp"
#include "core/tables.hpp"

namespace tarvel {

// Counts never pass 65,535 in any of the end-flag programs, so 16 bits hold them exactly.
struct CountPair16 {
  std::uint16_t count0;
  std::uint16_t count1;
};

inline constexpr std::uint32_t kRowPairs = 256;

// The position after coding bit y at treePos: the end flag leads to the first data bit, the
// eighth data bit back to the end flag. (A flag of 1 ends the stream; where it leads is unused.)
inline std::uint32_t nextTreePos(std::uint32_t treePos, int y) {
  if (treePos == 0) return 1;
  treePos = 2 * treePos + static_cast<std::uint32_t>(y);
  return treePos >= 256 ? 0 : treePos;
}

// The rows a policy's pool has from the system at a time (core::RowPool), 0 unless it says.
template <class Policy>
constexpr std::size_t prefaultRowsOf() {
  if constexpr (requires { Policy::kPrefaultRows; })
    return Policy::kPrefaultRows;
  else
    return 0;
}

// A model over rows of pairs, one row per context, handed out as the contexts first occur:
// Policy gives the number of contexts, the context after each byte and the learning rule of a
// pair.
template <class Policy>
struct CountRowModel {
  core::RowPool<CountPair16, kRowPairs, Policy::kContexts, prefaultRowsOf<Policy>()> rows{
      "count table"};
  CountPair16* row = rows.take(0);  // the pairs of the current context
  std::uint32_t history = 0;        // the policy's record of the last bytes
  std::uint32_t treePos = 0;

  unsigned predict() const {
    const CountPair16& p = row[treePos];
    return core::predictWide(p.count0, p.count1);
  }

  void update(int y) {
    Policy::learn(row[treePos], y);
    treePos = nextTreePos(treePos, y);
    // The 16 positions four bits further down share one cache line: fetch it while the next
    // four bits are coded.
    if (treePos < 16) {
      __builtin_prefetch(row + 16 * treePos, 1);
      // Three data bits are known: the row numbers of the 32 contexts the byte may lead to
      // fill two lines.
      if (treePos >= 8) {
        const std::uint32_t first = Policy::context(Policy::nextHistory(history, (treePos - 8) << 5));
        rows.prefetchRowNumber(first);
        rows.prefetchRowNumber(first + 16);
      }
    }
  }

  // For an encoder, which knows byte c before coding it: fetches the row that follows c (row 0
  // if its context is new), so that nextByte(c) finds it in the cache.
  void prefetchAfter(std::uint8_t c) const {
    __builtin_prefetch(rows.peek(Policy::context(Policy::nextHistory(history, c))), 1);
  }

  void nextByte(std::uint8_t c) {
    history = Policy::nextHistory(history, c);
    row = rows.take(Policy::context(history));
    __builtin_prefetch(row, 1);  // the end flag and the first four data bits
  }
};

}  // namespace tarvel
