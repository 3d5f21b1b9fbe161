#pragma once
// Order-2 count model widened by the top three bits of the third byte back: 2^19 contexts of
// 512 pairs of 16-bit counts (1 GiB). Learning a bit halves the opposite count every time, so
// the model follows recent bits.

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

// Context of the next byte from the last three (last byte in the low eight bits).
inline std::uint32_t order19Context(std::uint32_t lastThree) {
  return (lastThree & 0xffff) | (((lastThree >> 21) & 7) << 16);
}

struct Order19Model {
  static constexpr std::size_t kContexts = std::size_t{1} << 19;
  static constexpr std::size_t kNodes = 512;
  CountPair16* counts = core::zeroTable<CountPair16>(kContexts * kNodes, "count table");
  CountPair16* row = counts;   // the 512 pairs of the current context
  std::uint32_t lastThree = 0; // the last three bytes, the latest in the low eight bits
  std::uint32_t context = 0;
  std::uint32_t node = 1;

  unsigned predict() const {
    const CountPair16& p = row[node];
    return predictCounts16(p.count0, p.count1);
  }

  void update(int y) {
    learnHalvingOpposite(row[node], y);
    node = 2 * node + static_cast<std::uint32_t>(y);
    if (node >= 512) node = 1;
    // The 16 descendants four levels down share one cache line: fetch it while the next
    // four bits are coded.
    if (node < 32) __builtin_prefetch(row + 16 * node, 1);
  }

  void nextByte(std::uint8_t c) {
    lastThree = ((lastThree << 8) | c) & 0xffffff;
    context = order19Context(lastThree);
    row = counts + std::size_t{context} * kNodes;
    __builtin_prefetch(row, 1);       // nodes 1..11: the end flag and the first three bits
    __builtin_prefetch(row + 16, 1);  // nodes 16..23: the fourth bit
  }
};

}  // namespace tarvena
