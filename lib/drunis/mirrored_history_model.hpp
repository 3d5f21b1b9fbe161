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
//
// The table's 4 KiB pages are handed out in the order the run first reaches them (a
// core::RowPool of pages), so that the pages in use lie together and keep huge pages; slot()
// is a cell of the layout, placed() its cell in the pool. The page lookup is made for the line
// fetched ahead, and its place in the pool is carried along until that line is read, so that
// no lookup waits on the latest bit. The model is a view of a pool that its caller owns, small
// enough for a loop to keep its copy in registers; pages handed out by a copy are the pool's,
// so only one copy may be used at a time.
struct MirroredHistoryModel {
  static constexpr unsigned kIndexBits = 28;
  static constexpr std::uint32_t kCells = std::uint32_t{1} << kIndexBits;
  static constexpr std::uint32_t kNewestBit = kCells >> 1;  // bit 27
  static constexpr unsigned kPlaceBits = 5;                 // 32 one-byte cells per half line
  static constexpr unsigned kKeyBits = kIndexBits - kPlaceBits;
  static constexpr std::uint32_t kKeyMask = (std::uint32_t{1} << kKeyBits) - 1;
  static constexpr unsigned kAhead = kPlaceBits;  // bits of lookahead for the fetch

  static constexpr unsigned kPageBits = 12;
  using Pages = core::RowPool<std::uint8_t, std::size_t{1} << kPageBits, (kCells >> kPageBits)>;
  static Pages makePages() { return Pages{"mirrored history counts"}; }

  explicit MirroredHistoryModel(Pages& pages)
      : pool(&pages), counts(pages.row(0)), pageOf(pages.numbers()) {}

  Pages* pool;
  std::uint8_t* counts;
  const Pages::Number* pageOf;  // the pool's page numbers, read on every bit
  std::uint32_t index1 = 0;
  // The low bits of the indices that no coded bit has reached yet, where both are 0: index0
  // is the complement of index1 but there. One bit leaves at each update, none after 28.
  std::uint32_t uncoded = kCells - 1;
  std::uint32_t slot1 = 0;  // slot(index1), placed
  std::uint32_t slot0 = 0;  // slot(index0), placed
  // Where in the pool the lines of slot(index1 >> 1) start for the next kAhead updates, the
  // next one's first.
  std::uint32_t aheadLine0 = 0, aheadLine1 = 0, aheadLine2 = 0, aheadLine3 = 0, aheadLine4 = 0;

  std::uint32_t index0() const { return index1 ^ (kCells - 1) ^ uncoded; }

  // The cell of slot s in the pool, handing its page out if it is new.
  [[gnu::always_inline]] std::uint32_t placed(std::uint32_t s) {
    return Pages::place(*pool, pageOf, s);
  }

  // The line of a key: the key or its complement, whichever has bit 22 clear.
  static std::uint32_t line(std::uint32_t key) {
    return key ^ ((0u - (key >> (kKeyBits - 1))) & kKeyMask);
  }
  static std::uint32_t slot(std::uint32_t i) {
    return (line(i & kKeyMask) << (kPlaceBits + 1)) | inLine(i);
  }
  // The place of index i within its line: the half, then the top 5 bits.
  static std::uint32_t inLine(std::uint32_t i) {
    return (((i >> (kKeyBits - 1)) & 1) << kPlaceBits) | (i >> kKeyBits);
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
    // Once 28 bits are coded the indices are each other's complement: they share their line,
    // placed kAhead updates ago, and their places in it are each other's complement too.
    // Before, index0 has a line of its own.
    const std::uint32_t y = static_cast<std::uint32_t>(bit);
    slot1 = aheadLine0 + inLine(index1 >> 1) + 16 * y;
    if (uncoded == 0) [[likely]]
      slot0 = slot1 ^ ((1u << (kPlaceBits + 1)) - 1);
    else
      slot0 = placed(slot(index0() >> 1)) + 16 * (1 - y);
    index1 = (index1 >> 1) + y * kNewestBit;
    uncoded >>= 1;
    // The line that slot(index1 >> 1) will have kAhead - 1 updates on: bits 5 .. 27 of index1.
    const std::uint32_t fetched = placed(line((index1 >> kAhead) & kKeyMask) << (kPlaceBits + 1));
    __builtin_prefetch(&t[fetched], 1);
    aheadLine0 = aheadLine1;
    aheadLine1 = aheadLine2;
    aheadLine2 = aheadLine3;
    aheadLine3 = aheadLine4;
    aheadLine4 = fetched;
  }

  void byteUpdate(std::uint8_t) {}
};

}  // namespace drunis
