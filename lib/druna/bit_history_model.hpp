#pragma once
// The last 27 coded bits, taken across byte boundaries, select a pair of 8-bit counts. After
// each update the model looks one step ahead: when only one of the two histories that can follow
// has been seen, the count of the bit that leads there is doubled (an 8-bit doubling that wraps).

#include <cstdint>
#include <utility>

#include "core/counts.hpp"
#include "core/tables.hpp"

namespace druna {

// Each entry is one 16-bit word: zeroCount in the low byte, oneCount in the high byte.
//
// Layout: the entry of history h is stored at slot(h), which puts the 32 histories that share
// their low 22 bits into one 64-byte line. Within the line the newest bit (bit 26) comes last,
// so the two successors of a history, which differ only in that bit, are neighbours and both
// successor tests take one 32-bit read. The line that the tests will read k bits later depends
// only on bits k+1 .. k+22 of the current history, so for k up to 4 it is known now, whatever
// bits come next, and can be fetched ahead.
//
// The table's 4 KiB pages are handed out in the order the run first reaches them (a
// core::RowPool of pages), so that the pages in use lie together and keep huge pages; slot()
// is an entry of the layout, placed() its entry in the pool. The page lookup is made for the
// line fetched ahead, and its place in the pool is carried along for the kAhead bits until
// that line is read (updateAt), so that no lookup waits on the latest bit; a loop that knows
// the bits further ahead places the lines itself (updateOn). The model is a view of a pool
// that its caller owns, small enough for a loop to keep its copy in registers; pages handed out
// by a copy are the pool's, so only one copy may be used at a time.
struct BitHistoryModel {
  static constexpr unsigned kHistoryBits = 27;
  static constexpr std::uint32_t kEntries = std::uint32_t{1} << kHistoryBits;
  static constexpr std::uint32_t kNewestBit = kEntries >> 1;  // weight of the newest bit
  static constexpr unsigned kLineBits = 5;                    // 32 two-byte entries per line
  static constexpr unsigned kKeyBits = kHistoryBits - kLineBits;
  static constexpr std::uint32_t kKeyMask = (std::uint32_t{1} << kKeyBits) - 1;
  static constexpr unsigned kAhead = kLineBits - 1;  // bits of lookahead for the fetch

  static constexpr unsigned kPageBits = 11;  // 2048 entries, 4 KiB
  using Pages = core::RowPool<std::uint16_t, std::size_t{1} << kPageBits, (kEntries >> kPageBits)>;
  static Pages makePages() { return Pages{"bit history counts"}; }

  explicit BitHistoryModel(Pages& pages)
      : pool(&pages), counts(pages.row(0)), pageOf(pages.numbers()) {}

  Pages* pool;
  std::uint16_t* counts;
  const Pages::Number* pageOf;  // the pool's page numbers, read on every bit
  std::uint32_t history = 0;  // newest bit in bit 26
  // slot(history) and slot(history >> 1), the entry of the history and of its zero successor;
  // the one successor is the next slot.
  std::uint32_t historySlot = 0;
  std::uint32_t zeroNextSlot = 0;
  unsigned entry = 0;  // the entry at historySlot, as stored
  // Where in the pool the lines of the zero successors of the next kAhead updates start, by
  // the number of the update mod kAhead: update k reads the line that update k - kAhead placed,
  // of slot(history >> 2), and places the one of update k + kAhead in its stead. A loop that
  // passes k mod kAhead as a constant keeps them in registers without moving them.
  std::uint32_t aheadLines[kAhead] = {};
  unsigned updates = 0;  // updates made by update(bit)

  // The entry of slot s in the pool, handing its page out if it is new.
  [[gnu::always_inline]] std::uint32_t placed(std::uint32_t s) {
    return Pages::place(*pool, pageOf, s);
  }

  static std::uint32_t slot(std::uint32_t h) {
    return ((h & kKeyMask) << kLineBits) | ((h >> (kKeyBits - 1)) & 0x1e) | (h >> (kHistoryBits - 1));
  }

  [[gnu::always_inline]] unsigned predict() const {
    return core::predictSmall(entry & 255, entry >> 8);
  }

  // The entry e after counting bit y: the other count halved, the count of y raised by 1; at
  // 255 the count of y drops to 127 and the other count is halved once more. The count of y
  // sits at bit 8y, the other one at 8 - 8y.
  [[gnu::always_inline]] static unsigned counted(unsigned e, unsigned y) {
    const unsigned mineAt = 8 * y, otherAt = 8 - mineAt;
    if (((e >> mineAt) & 255) != 254) [[likely]]
      return ((e & (255u << mineAt)) + (1u << mineAt)) | ((e >> 1) & (127u << otherAt));
    return (127u << mineAt) | ((e >> 2) & (63u << otherAt));
  }

  // The entry n of a new history after its successor tests, given the entries of its two
  // successors (zero successor in the low half of pair, one successor in the high half): when
  // exactly one of them has been seen, the count of the bit that leads to it is doubled,
  // keeping the low 8 bits. Taking both tests from the entries as read before either doubling
  // gives the same result as testing one after the other: the tests exclude each other, and
  // where the history is its own successor (all zeros or all ones) a doubling that fires
  // cannot change what the second test would read in a way that makes it fire. The bits to
  // double, by which successors were seen: none, zero only (the low byte, zeroCount), one
  // only (the high byte), both (none).
  [[gnu::always_inline]] static unsigned boosted(unsigned n, std::uint32_t pair) {
    const unsigned seen = ((pair & 0xffff) != 0 ? 1u : 0u) | (pair > 0xffff ? 2u : 0u);
    const unsigned doubledByte =
        static_cast<unsigned>((std::uint64_t{0x0000ff0000ff0000} >> (16 * seen)) & 0xffff);
    return (n & ~doubledByte) | ((n << 1) & doubledByte & 0xfefe);
  }

  // An update whose line, that of slot(history >> 2), was placed by the caller. Without a
  // branch on the bit: a loop that has branched on it calls this with a constant in each
  // branch, which leaves a shorter sequence for each. fetch is given the new history before
  // the reads.
  template <class Fetch>
  [[gnu::always_inline]] void updateOn(int bit, std::uint32_t line, Fetch&& fetch) {
    std::uint16_t* const t = counts;
    const unsigned y = static_cast<unsigned>(bit);
    t[historySlot] = static_cast<std::uint16_t>(counted(entry, y));

    // The new history is the successor of the old one for y.
    // The successor pair of the new history h is that of (old history >> 2) with bit 25 set
    // to y: 16 slots on for y = 1, an address that waits for y only by one addition. Its
    // place within the line is (history >> 23) & 0x1e.
    const std::uint32_t h = (history >> 1) + y * kNewestBit;
    const std::uint32_t zeroNext = line + ((history >> (kHistoryBits - 4)) & 0x1e) + 16 * y;
    history = h;
    const std::uint32_t now = zeroNextSlot + y;
    historySlot = now;
    zeroNextSlot = zeroNext;
    fetch(h);

    std::uint32_t pair;
    __builtin_memcpy(&pair, &t[zeroNext], 4);
    entry = boosted(t[now], pair);
    t[now] = static_cast<std::uint16_t>(entry);
  }

  // The place in the pool of the line of slot(h >> 2), handing its page out if it is new.
  [[gnu::always_inline]] std::uint32_t lineOf(std::uint32_t h) {
    return placed(((h >> 2) & kKeyMask) << kLineBits);
  }

  // Update k of the run, Step being k mod kAhead: its line was placed kAhead updates ago,
  // and it places the line that slot(history >> 2) will have kAhead - 1 updates on, from
  // bits 5 .. 26 of the new history, and fetches it.
  template <unsigned Step>
  [[gnu::always_inline]] void updateAt(int bit) {
    updateOn(bit, aheadLines[Step], [&](std::uint32_t h) __attribute__((always_inline)) {
      const std::uint32_t fetched = lineOf(h >> (kAhead - 1));
      __builtin_prefetch(&counts[fetched], 1);
      aheadLines[Step] = fetched;
    });
  }

  // Update step of the run mod kAhead, for a loop that is not unrolled.
  [[gnu::always_inline]] void update(int bit, unsigned step) {
    static_assert(kAhead == 4);
    switch (step % kAhead) {
      case 0: updateAt<0>(bit); break;
      case 1: updateAt<1>(bit); break;
      case 2: updateAt<2>(bit); break;
      default: updateAt<3>(bit); break;
    }
  }
  // The next update, for a loop that does not count them.
  void update(int bit) { update(bit, updates++); }

  void byteUpdate(std::uint8_t) {}
};

// Runs body.template operator()<I>() for I = 0 .. 7 in turn, each with its I a constant: the
// eight bits of a byte, unrolled.
template <class Body>
[[gnu::always_inline]] inline void forEachBit(Body&& body) {
  [&]<unsigned... I>(std::integer_sequence<unsigned, I...>) __attribute__((always_inline)) {
    (body.template operator()<I>(), ...);
  }(std::make_integer_sequence<unsigned, 8>{});
}

}  // namespace druna
