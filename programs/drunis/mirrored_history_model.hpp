#pragma once
// Two mirrored 28-bit histories of the coded bits: index1 marks every coded 1 with a set bit,
// index0 every coded 0. The cell at index1 counts evidence for a 1 as the next bit, the cell at
// index0 evidence for a 0; once 28 bits are coded the two indices are each other's complement,
// so every cell serves one history as its one-count and the inverted history as its zero-count.

#include <cstdint>

#include "core/tables.hpp"
#include "programs/druna/count_predict.hpp"

namespace drunis {

// Layout: the cell of index i is stored at slot(i), which puts the 64 indices that share their
// low 22 bits into one 64-byte line, ordered by their top 6 bits. An index only shifts right and
// takes a new top bit, so the line it will use k bits later depends only on bits k .. k+21 of
// its value now: for k up to 6 it is known whatever bits come next, and is fetched ahead.
struct MirroredHistoryModel {
  static constexpr unsigned kIndexBits = 28;
  static constexpr std::uint32_t kCells = std::uint32_t{1} << kIndexBits;
  static constexpr std::uint32_t kNewestBit = kCells >> 1;  // bit 27
  static constexpr unsigned kLineBits = 6;                  // 64 one-byte cells per line
  static constexpr unsigned kKeyBits = kIndexBits - kLineBits;
  static constexpr std::uint32_t kKeyMask = (std::uint32_t{1} << kKeyBits) - 1;
  static constexpr unsigned kAhead = kLineBits;  // bits of lookahead for the fetch

  std::uint8_t* counts = makeTable();
  std::uint32_t index1 = 0;
  std::uint32_t index0 = 0;

  static std::uint8_t* makeTable() {
    return core::zeroTable<std::uint8_t>(kCells, "mirrored history counts");
  }

  // Two new lines of the table per coded bit, one for each index.
  void choosePageSize(std::uint64_t codedBits) {
    core::choosePageSize(counts, kCells, 2 * codedBits);
  }

  static std::uint32_t slot(std::uint32_t i) {
    return ((i & kKeyMask) << kLineBits) | (i >> kKeyBits);
  }

  [[gnu::always_inline]] unsigned predict() const {
    return druna::predictFromCounts(counts[slot(index0)], counts[slot(index1)]);
  }

  // The count of y rises by 8; above 247 it and the other count are halved. Then both indices
  // move on, the one of y taking a set top bit.
  [[gnu::always_inline]] void update(int bit) {
    std::uint8_t* const t = counts;
    std::uint32_t& mine = bit ? index1 : index0;
    std::uint32_t& other = bit ? index0 : index1;
    std::uint8_t& m = t[slot(mine)];
    unsigned raised = m + 8u;
    if (raised > 247) {
      raised >>= 1;
      t[slot(other)] >>= 1;
    }
    m = static_cast<std::uint8_t>(raised);
    mine = (mine >> 1) + kNewestBit;
    other >>= 1;
    __builtin_prefetch(&t[((index1 >> kAhead) & kKeyMask) << kLineBits], 1);
    __builtin_prefetch(&t[((index0 >> kAhead) & kKeyMask) << kLineBits], 1);
  }

  void byteUpdate(std::uint8_t) {}
};

}  // namespace drunis
