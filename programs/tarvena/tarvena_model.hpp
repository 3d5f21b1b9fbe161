#pragma once
// Order-2 count model widened by the top three bits of the third byte back: 2^19 contexts, each
// with a row of count pairs for the end flag and the data bits. Learning a bit halves the
// opposite count every time, so the model follows recent bits.
//
// A byte's coding tree has 512 node numbers, but the end flag (node 1) is followed only by the
// data bits behind a flag of 0 (nodes 2..383): after a flag of 1 nothing more is coded. So a
// row holds just the 256 reachable pairs, in the order of `treePos`: 0 for the end flag, then 1
// followed by the data bits coded so far (1..255). The unreachable pairs would stay zero for
// ever; leaving them out halves the memory touched and keeps a byte's path in fewer cache lines.

#include <cstdint>

#include "core/tables.hpp"
#include "programs/tarvena/quotients.hpp"

namespace tarvena {

struct CountPair16 {
  std::uint16_t count0;
  std::uint16_t count1;
};

// One learning step: the count of y grows (65,535 falls back to 32,767), the other is halved.
inline void learnHalvingOpposite(CountPair16& p, int y) {
  if (y) {
    p.count0 >>= 1;
    if (++p.count1 == 65535) p.count1 = 32767;
  } else {
    p.count1 >>= 1;
    if (++p.count0 == 65535) p.count0 = 32767;
  }
}

// The position after coding bit y at treePos: the end flag leads to the first data bit, the
// eighth data bit back to the end flag. (A flag of 1 ends the stream; where it leads is unused.)
inline std::uint32_t nextTreePos(std::uint32_t treePos, int y) {
  if (treePos == 0) return 1;
  treePos = 2 * treePos + static_cast<std::uint32_t>(y);
  return treePos >= 256 ? 0 : treePos;
}

// Context of the next byte from the last three (last byte in the low eight bits).
inline std::uint32_t order19Context(std::uint32_t lastThree) {
  return (lastThree & 0xffff) | (((lastThree >> 21) & 7) << 16);
}

struct Order19Model {
  static constexpr std::size_t kContexts = std::size_t{1} << 19;
  static constexpr std::size_t kRowPairs = 256;
  CountPair16* counts = core::zeroTable<CountPair16>(kContexts * kRowPairs, "count table");
  CountPair16* row = counts;    // the pairs of the current context
  std::uint32_t lastThree = 0;  // the last three bytes, the latest in the low eight bits
  std::uint32_t context = 0;
  std::uint32_t treePos = 0;

  unsigned predict() const {
    const CountPair16& p = row[treePos];
    return predictCounts16(p.count0, p.count1);
  }

  void update(int y) {
    learnHalvingOpposite(row[treePos], y);
    treePos = nextTreePos(treePos, y);
    // The 16 positions four bits further down share one cache line: fetch it while the next
    // four bits are coded.
    if (treePos < 16) __builtin_prefetch(row + 16 * treePos, 1);
  }

  void nextByte(std::uint8_t c) {
    lastThree = ((lastThree << 8) | c) & 0xffffff;
    context = order19Context(lastThree);
    row = counts + std::size_t{context} * kRowPairs;
    __builtin_prefetch(row, 1);  // the end flag and the first four data bits
  }
};

}  // namespace tarvena
