#pragma once
// Order-2 count model: a pair of counts for every combination of the two preceding bytes and
// the position in the current byte's coding tree (node 1 holds the end flag, nodes 2..383 the
// data bits behind it).

#include <cstdint>

#include "core/tables.hpp"

namespace tarvel {

struct CountPair {
  std::int32_t count0;
  std::int32_t count1;
};

inline unsigned predictFromCounts(std::uint32_t count0, std::uint32_t count1) {
  return (4096 * count1 + 4096) / (count0 + count1 + 2);
}

struct Order2Model {
  static constexpr std::size_t kPairs = std::size_t{65536} * 512;
  CountPair* counts = core::zeroTable<CountPair>(kPairs, "count table");
  std::uint32_t context = 0;  // (byte before last) * 256 + last byte
  std::uint32_t node = 1;

  CountPair& pair() { return counts[(context << 9) + node]; }

  unsigned predict() {
    const CountPair& p = pair();
    return predictFromCounts(static_cast<std::uint32_t>(p.count0),
                             static_cast<std::uint32_t>(p.count1));
  }

  void update(int y) {
    CountPair& p = pair();
    std::int32_t& n = y ? p.count1 : p.count0;
    if (++n > 65534) {
      p.count0 >>= 1;
      p.count1 >>= 1;
    }
    node = 2 * node + static_cast<std::uint32_t>(y);
    if (node >= 512) node = 1;
  }

  void nextByte(std::uint8_t c) { context = ((context & 0xff) << 8) | c; }
};

}  // namespace tarvel
