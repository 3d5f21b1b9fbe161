#pragma once
// Order-2 count model widened by the top three bits of the third byte back: 2^19 contexts, each
// with a row of count pairs for the end flag and the data bits. Learning a bit halves the
// opposite count every time, so the model follows recent bits.

#include <cstdint>

#include "core/tables.hpp"
#include "end_flag/count_rows.hpp"

namespace tarvena {

using tarvel::CountPair16;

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

struct Order19Policy {
  static constexpr std::size_t kContexts = std::size_t{1} << 19;
  static void learn(CountPair16& p, int y) { learnHalvingOpposite(p, y); }
  // The last three bytes, the latest in the low eight bits.
  static std::uint32_t nextHistory(std::uint32_t h, std::uint8_t c) { return ((h << 8) | c) & 0xffffff; }
  static std::uint32_t context(std::uint32_t h) { return order19Context(h); }
};

struct Order19Model : tarvel::CountRowModel<Order19Policy> {
  std::uint32_t context() const { return Order19Policy::context(history); }
};

}  // namespace tarvena
