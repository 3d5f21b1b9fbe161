#pragma once
// Order-2 count model: a pair of counts for every combination of the two preceding bytes and
// the position in the current byte's coding tree. A count that reaches 65,535 halves both
// counts of its pair.

#include <cstdint>

#include "core/counts.hpp"
#include "core/tables.hpp"
#include "end_flag/count_rows.hpp"

namespace tarvel {

// The byte coder branches on each bit, and the count to raise is picked in the same branch.
inline void learnHalvingBoth(CountPair16& p, int y) {
  core::learnHalvingAtLimit<65535, false>(p.count0, p.count1, y);
}

struct Order2Policy {
  static constexpr std::size_t kContexts = 65536;
  // Most inputs reach thousands of contexts: their rows' pages are had 64 KiB at a time.
  static constexpr std::size_t kPrefaultRows = 64;
  static void learn(CountPair16& p, int y) { learnHalvingBoth(p, y); }
  // The last two bytes, the latest in the low eight bits.
  static std::uint32_t nextHistory(std::uint32_t h, std::uint8_t c) { return ((h << 8) | c) & 0xffff; }
  static std::uint32_t context(std::uint32_t h) { return h; }
};

struct Order2Model : CountRowModel<Order2Policy> {};

}  // namespace tarvel
