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
  static constexpr std::uint32_t kEntries = std::uint32_t{1} << 24;
  // Entries per cache line (a pair of 8-bit counts each).
  static constexpr std::uint32_t kLine = 32;
  static constexpr std::size_t kTableBytes = std::size_t{kEntries} * sizeof(std::uint16_t);
  // Of every 24 decisions, the 13 at depth 12 and below fall outside the first 4 KiB of the
  // table, each on a page of its own: about four scattered probes per byte.
  static constexpr std::uint64_t kProbesPerByte = 4;

  // Each pair packed as count0 + 256 * count1, so that it indexes the prediction table.
  std::uint16_t* counts = core::zeroTable<std::uint16_t>(kEntries, "count table");
  // The prediction for every packed pair: no division per decision.
  std::uint16_t* predictions = makePredictions();
  std::uint32_t bitState = 1;

  unsigned predict() const {
    if (bitState == kEntries) return 2048;
    return predictions[counts[bitState]];
  }

  void update(int y) {
    if (bitState < kEntries) {
      std::uint32_t pair = counts[bitState];
      auto one = static_cast<std::uint32_t>(y);
      std::uint32_t n0 = (pair & 255) + (one ^ 1), n1 = (pair >> 8) + one;
      if (n0 > 254 || n1 > 254) [[unlikely]] {
        n0 >>= 1;
        n1 >>= 1;
      }
      counts[bitState] = static_cast<std::uint16_t>(n0 | n1 << 8);
    }
    bitState = 2 * bitState + static_cast<std::uint32_t>(y);
    if (bitState > kEntries) bitState = 1;
    // The entries five decisions ahead share one cache line: fetch it now.
    if (bitState < kEntries / kLine) __builtin_prefetch(&counts[bitState * kLine]);
  }

  void byteUpdate(std::uint8_t) {}

 private:
  static std::uint16_t* makePredictions() {
    auto* table = core::zeroTable<std::uint16_t>(65536, "prediction table");
    for (std::uint32_t n1 = 0; n1 < 256; ++n1)
      for (std::uint32_t n0 = 0; n0 < 256; ++n0)
        table[n0 | n1 << 8] = static_cast<std::uint16_t>(melskor::predictFromCounts(n0, n1));
    return table;
  }
};

}  // namespace melsdra
