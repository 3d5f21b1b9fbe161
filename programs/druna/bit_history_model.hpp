#pragma once
// The last 27 coded bits, taken across byte boundaries, select a pair of 8-bit counts. After
// each update the model looks one step ahead: when only one of the two histories that can follow
// has been seen, the count of the bit that leads there is doubled (an 8-bit doubling that wraps).

#include <cstdint>

#include "core/tables.hpp"
#include "programs/druna/count_predict.hpp"

namespace druna {

// Each entry is one 16-bit word: zeroCount in the low byte, oneCount in the high byte.
//
// Layout: the entry of history h is stored at slot(h), which puts the 32 histories that share
// their low 22 bits into one 64-byte line, ordered by their top 5 bits. The two successors of
// a history differ only in the top bit, so both successor tests read one line; and the line
// that the tests will read k bits later depends only on bits k+1 .. k+22 of the current
// history, so for k up to 4 it is known now, whatever bits come next, and can be fetched ahead.
struct BitHistoryModel {
  static constexpr unsigned kHistoryBits = 27;
  static constexpr std::uint32_t kEntries = std::uint32_t{1} << kHistoryBits;
  static constexpr std::uint32_t kNewestBit = kEntries >> 1;  // weight of the newest bit
  static constexpr unsigned kLineBits = 5;                    // 32 two-byte entries per line
  static constexpr unsigned kKeyBits = kHistoryBits - kLineBits;
  static constexpr std::uint32_t kKeyMask = (std::uint32_t{1} << kKeyBits) - 1;
  static constexpr unsigned kAhead = kLineBits - 1;  // bits of lookahead for the fetch

  std::uint16_t* counts = makeTable();
  std::uint32_t history = 0;  // newest bit in bit 26
  // slot(history) and slot(history >> 1), the entry of the history and of its zero successor;
  // the one successor sits 16 slots after the zero successor (bit 26 is the top line bit).
  std::uint32_t historySlot = 0;
  std::uint32_t zeroNextSlot = 0;
  static constexpr std::uint32_t kOneNextOffset = std::uint32_t{1} << (kLineBits - 1);

  static std::uint16_t* makeTable() {
    return core::zeroTable<std::uint16_t>(kEntries, "bit history counts");
  }

  // About one new line of the table per coded bit.
  void choosePageSize(std::uint64_t codedBits) {
    core::choosePageSize(counts, sizeof(std::uint16_t) * kEntries, codedBits);
  }

  static std::uint32_t slot(std::uint32_t h) {
    return ((h & kKeyMask) << kLineBits) | (h >> kKeyBits);
  }

  [[gnu::always_inline]] unsigned predict() const {
    unsigned e = counts[historySlot];
    return predictFromCounts(e & 255, e >> 8);
  }

  [[gnu::always_inline]] void update(int bit) {
    std::uint16_t* const t = counts;
    const unsigned y = static_cast<unsigned>(bit);

    // Halve the other count, count y; at 255 the count of y drops to 127 and the other count
    // is halved once more.
    std::uint16_t& e = t[historySlot];
    unsigned mine = (e >> (8 * y)) & 255;
    unsigned other = (e >> (8 * (1 - y))) & 255;
    other >>= 1;
    if (++mine == 255) {
      mine = 127;
      other >>= 1;
    }
    e = static_cast<std::uint16_t>((mine << (8 * y)) | (other << (8 * (1 - y))));

    // The new history is the successor of the old one for y.
    const std::uint32_t h = (history >> 1) + y * kNewestBit;
    history = h;
    const std::uint32_t now = zeroNextSlot + y * kOneNextOffset;
    const std::uint32_t zeroNext = slot(h >> 1);
    historySlot = now;
    zeroNextSlot = zeroNext;
    __builtin_prefetch(&t[((h >> (kAhead + 1)) & kKeyMask) << kLineBits], 1);

    // Successor tests: when exactly one of the two successors of h has been seen, the count of
    // the bit that leads to it is doubled, keeping the low 8 bits. Taking both tests from the
    // entries as read before either doubling gives the same result as testing one after the
    // other: the tests exclude each other, and where h is its own successor (all zeros or all
    // ones) a doubling that fires cannot change what the second test would read in a way that
    // makes it fire.
    const bool zeroSeen = t[zeroNext] != 0;
    const bool oneSeen = t[zeroNext + kOneNextOffset] != 0;
    const unsigned shift = zeroSeen != oneSeen ? 1 : 0;
    const unsigned which = oneSeen ? 8 : 0;  // oneCount when only the one-successor was seen
    const unsigned counts16 = t[now];
    const unsigned doubled = ((counts16 >> which) << shift) & 255;
    t[now] = static_cast<std::uint16_t>((counts16 & ~(255u << which)) | (doubled << which));
  }

  void byteUpdate(std::uint8_t) {}
};

}  // namespace druna
