#pragma once
// melsdra's model: the context is the run of decisions coded since the last restart, behind a
// leading 1 (bitState). It restarts after 24 decisions, or after 25 when the first 24 were all
// 0: that 25th decision is predicted with 2048 and counts nowhere. Counts are 8 bits wide and
// halved together when one reaches 255.

#include <cstdint>

#include "core/tables.hpp"
#include "programs/melskor/predict.hpp"

namespace melsdra {

struct BitStateModel {
  struct CountPair {
    std::uint8_t count0;
    std::uint8_t count1;
  };
  static constexpr std::uint32_t kEntries = std::uint32_t{1} << 24;

  CountPair* counts = core::zeroTable<CountPair>(kEntries, "count table");
  std::uint32_t bitState = 1;

  unsigned predict() const {
    if (bitState == kEntries) return 2048;
    return melskor::predictFromCounts(counts[bitState].count0, counts[bitState].count1);
  }

  void update(int y) {
    if (bitState < kEntries) {
      CountPair& e = counts[bitState];
      std::uint8_t& n = y ? e.count1 : e.count0;
      if (++n > 254) {
        e.count0 >>= 1;
        e.count1 >>= 1;
      }
    }
    bitState = 2 * bitState + static_cast<std::uint32_t>(y);
    if (bitState > kEntries) bitState = 1;
  }

  void byteUpdate(std::uint8_t) {}
};

}  // namespace melsdra
