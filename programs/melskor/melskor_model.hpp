#pragma once
// melskor's model: a pair of counts for every combination of the last two bytes and the bits of
// the current byte seen so far (2^24 pairs). Counts are halved together when one reaches 65,535.

#include <cstdint>

#include "core/tables.hpp"
#include "programs/melskor/predict.hpp"

namespace melskor {

struct Order2Model {
  struct CountPair {
    std::uint32_t count0;
    std::uint32_t count1;
  };
  static constexpr std::size_t kEntries = std::size_t{1} << 24;

  CountPair* counts = core::zeroTable<CountPair>(kEntries, "count table");
  CountPair* row = counts;      // the 256 entries of the current byte context
  std::uint32_t byteContext = 0;  // (byte before last) * 256 + last byte
  std::uint32_t c0 = 1;           // bits of the current byte behind a leading 1

  unsigned predict() const { return predictFromCounts(row[c0].count0, row[c0].count1); }

  void update(int y) {
    CountPair& e = row[c0];
    std::uint32_t& n = y ? e.count1 : e.count0;
    if (++n > 65534) {
      e.count0 >>= 1;
      e.count1 >>= 1;
    }
    c0 = 2 * c0 + static_cast<std::uint32_t>(y);
    if (c0 >= 256) c0 = 1;
  }

  void byteUpdate(std::uint8_t b) {
    byteContext = ((byteContext << 8) | b) & 0xffff;
    row = counts + (std::size_t{byteContext} << 8);
  }
};

}  // namespace melskor
