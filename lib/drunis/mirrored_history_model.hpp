#pragma once
// Two mirrored 28-bit histories of the coded bits: index1 marks every coded 1 with a set bit,
// index0 every coded 0. The cell at index1 counts evidence for a 1 as the next bit, the cell at
// index0 evidence for a 0; once 28 bits are coded the two indices are each other's complement,
// so every cell serves one history as its one-count and the inverted history as its zero-count.

#include <cstdint>

#include "core/counts.hpp"
#include "core/tables.hpp"

namespace drunis {

// Layout: the cell of index i is stored at slot(i). Once 28 bits are coded the two indices are
// each other's complement, so a line holds the cells of the 32 indices that share their low 23
// bits together with those of the 32 indices whose low 23 bits are the complement: both cells
// that a bit reads and writes then lie in one 64-byte line. Within the line, the half is
// bit 22 of the index and the place the top 5 bits. An index only shifts right and takes a new
// top bit, so the line it will use k bits later depends only on bits k .. k+22 of its value
// now: for k up to 5 it is known whatever bits come next, and is fetched ahead.
struct MirroredHistoryModel {
  static constexpr unsigned kIndexBits = 28;
  static constexpr std::uint32_t kCells = std::uint32_t{1} << kIndexBits;
  static constexpr std::uint32_t kNewestBit = kCells >> 1;  // bit 27
  static constexpr unsigned kPlaceBits = 5;                 // 32 one-byte cells per half line
  static constexpr unsigned kKeyBits = kIndexBits - kPlaceBits;
  static constexpr std::uint32_t kKeyMask = (std::uint32_t{1} << kKeyBits) - 1;
  static constexpr unsigned kAhead = kPlaceBits;  // bits of lookahead for the fetch

  core::Table<std::uint8_t> counts = makeTable();
  std::uint32_t index1 = 0;
  std::uint32_t index0 = 0;
  std::uint32_t slot1 = 0;  // slot(index1)
  std::uint32_t slot0 = 0;  // slot(index0)

  static core::Table<std::uint8_t> makeTable() {
    return core::zeroTable<std::uint8_t>(kCells, "mirrored history counts");
  }

  // One new line of the table per coded bit.
  void choosePageSize(std::uint64_t codedBits) { core::choosePageSize(counts, kCells, codedBits); }

  // The line of a key: the key or its complement, whichever has bit 22 clear.
  static std::uint32_t line(std::uint32_t key) {
    return key ^ ((0u - (key >> (kKeyBits - 1))) & kKeyMask);
  }
  static std::uint32_t slot(std::uint32_t i) {
    const std::uint32_t key = i & kKeyMask;
    return (line(key) << (kPlaceBits + 1)) | ((key >> (kKeyBits - 1)) << kPlaceBits) |
           (i >> kKeyBits);
  }

  [[gnu::always_inline]] unsigned predict() const {
    return core::predictSmall(counts[slot0], counts[slot1]);
  }

  // The count of y rises by 8; above 247 it and the other count are halved (CountRule::
  // HalveRaised). Then both indices move on, the one of y taking a set top bit.
  [[gnu::always_inline]] void update(int bit) {
    std::uint8_t* const t = counts;
    const std::uint32_t mineSlot = bit ? slot1 : slot0;
    const std::uint32_t otherSlot = bit ? slot0 : slot1;
    core::RaisedCount raised = core::raiseCount<core::CountRule::HalveRaised>(t[mineSlot]);
    if (raised.halveOther) t[otherSlot] >>= 1;
    t[mineSlot] = static_cast<std::uint8_t>(raised.count);
    // An index that takes a set top bit moves 16 places on in the slot of its shifted value:
    // the slots wait for y by one addition.
    const std::uint32_t y = static_cast<std::uint32_t>(bit);
    slot1 = slot(index1 >> 1) + 16 * y;
    slot0 = slot(index0 >> 1) + 16 * (1 - y);
    index1 = (index1 >> 1) + y * kNewestBit;
    index0 = (index0 >> 1) + (1 - y) * kNewestBit;
    // The line of index0 is the same one once 28 bits are coded.
    __builtin_prefetch(&t[line((index1 >> kAhead) & kKeyMask) << (kPlaceBits + 1)], 1);
  }

  void byteUpdate(std::uint8_t) {}
};

}  // namespace drunis
