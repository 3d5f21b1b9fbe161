#pragma once
// melskor's model: a pair of counts for every combination of the last two bytes and the bits of
// the current byte seen so far (2^24 entries, 128 MiB). Counts are halved together when one
// reaches 65,535, so 16 bits hold them; the rest of each 8-byte entry caches the prediction,
// which takes the division out of predict (and off the decoder's critical path) into update.

#include <cstdint>

#include "core/tables.hpp"
#include "programs/melskor/predict.hpp"

namespace melskor {

struct Order2Model {
  struct Entry {
    std::uint16_t count0;
    std::uint16_t count1;
    // The prediction from the two counts, xor 2048: a zero-filled entry predicts 2048.
    std::uint16_t cachedPrediction;
    std::uint16_t unused;
  };
  static constexpr std::size_t kEntries = std::size_t{1} << 24;
  // Entries per cache line; a row of 256 entries is 2 KiB, aligned to its size.
  static constexpr std::uint32_t kLine = 64 / sizeof(Entry);
  static constexpr std::size_t kTableBytes = kEntries * sizeof(Entry);
  // Each byte reaches a new row: one scattered probe.
  static constexpr std::uint64_t kProbesPerByte = 1;

  Entry* counts = core::zeroTable<Entry>(kEntries, "count table");
  Entry* row = counts;            // the 256 entries of the current byte context
  std::uint32_t byteContext = 0;  // (byte before last) * 256 + last byte
  std::uint32_t c0 = 1;           // bits of the current byte behind a leading 1

  unsigned predict() const { return row[c0].cachedPrediction ^ 2048u; }

  void update(int y) {
    Entry& e = row[c0];
    auto [n0, n1] = learnPair(e.count0, e.count1, y);
    e.count0 = static_cast<std::uint16_t>(n0);
    e.count1 = static_cast<std::uint16_t>(n1);
    e.cachedPrediction = static_cast<std::uint16_t>(predictFromCounts(n0, n1) ^ 2048u);
    c0 = 2 * c0 + static_cast<std::uint32_t>(y);  // back to 1 in byteUpdate
    // The eight entries three decisions ahead (8 * c0 to 8 * c0 + 7) share one cache line:
    // fetch it now. This pays on incompressible data, which reaches a new row with every byte.
    if (c0 < 256 / kLine) __builtin_prefetch(&row[c0 * kLine]);
  }

  void byteUpdate(std::uint8_t b) {
    c0 = 1;
    byteContext = ((byteContext << 8) | b) & 0xffff;
    row = counts + (std::size_t{byteContext} << 8);
    __builtin_prefetch(row);          // the first three decisions
    __builtin_prefetch(row + kLine);  // the fourth
  }
};

}  // namespace melskor
