#pragma once
// The decoders' tables: the counts of HistoryModel, in a layout of their own that follows the
// bits newest first, so that a decoding step finds the next slot and the line six bits on with
// a few shifts of one register. (A table is only ever read by the run that fills it, so a
// decoder may lay out its counts unlike the encoder.)
//
// The last B + 1 bits are kept newest at bit 0 (HistoryModel's history1, bit-reversed). Their
// counts are stored in groups of four as in HistoryModel: an index and its complement, with
// either value of the newest bit, share a group, chosen by the B - 1 bits in between,
// complemented when the oldest bit is set. Those bits fill the group number newest first, so its
// four lowest bits, the four newest but one, pick the group within a 64-byte line, and the page
// of a slot holds the bits from the eleventh newest on.
//
// As in HistoryModel, the pages of a large table are handed out in the order the run first
// reaches them; the slots below are offsets in the layout, placed() turns one into an offset in
// the pool.

#include <utility>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/tables.hpp"
#include "history_counts/history_model.hpp"

namespace drunok {

template <CountRule Rule, unsigned Bits, bool Pooled = ((std::size_t{2} << Bits) > kFixedTableBytes)>
struct NewestFirstModel {
  static_assert(Bits >= 8 && Bits <= 30);
  static constexpr CountRule kRule = Rule;
  static constexpr unsigned kBits = Bits;
  static constexpr std::size_t kTableBytes = std::size_t{2} << Bits;
  static constexpr std::uint32_t kRecentMask = (2u << Bits) - 1;
  static constexpr std::uint32_t kGroupMask = ((1u << (Bits - 1)) - 1) << 2;
  static constexpr std::uint32_t kLineMask = kGroupMask & ~63u;

  static constexpr unsigned kPageBits = Bits + 1 < 12 ? Bits + 1 : 12;
  static constexpr bool kPooled = Pooled;
  using Pages = PagesOf<kPooled, kPageBits, kTableBytes>;
  Pages pages{"history table"};
  std::uint8_t* table = pages.row(0);  // kTableBytes counts
  std::uint32_t recent1 = 0;      // history1, newest bit first
  std::uint32_t recent0 = 0;      // history0, newest bit first
  unsigned count1 = 0;            // the counts read by predict, learnt by update
  unsigned count0 = 0;

  // The place in the pool of a slot of the layout, its page handed out now if it is new.
  static std::uint32_t placed(Pages& pages, std::uint32_t slot) { return pages.place(slot); }
  std::uint32_t placed(std::uint32_t slot) { return placed(pages, slot); }

  // The last B + 1 bits newest first, from a history with the newest at bit B, and back.
  static std::uint32_t reversed(std::uint32_t bits) {
    std::uint32_t r = 0;
    for (unsigned k = 0; k <= Bits; ++k) r |= ((bits >> k) & 1) << (Bits - k);
    return r;
  }

  static std::uint32_t slotOf(std::uint32_t recent) {
    std::uint32_t flip = (recent >> Bits) & 1;
    std::uint32_t group = (((recent >> 1) ^ (0u - flip)) << 2) & kGroupMask;
    return group | (flip << 1) | (recent & 1);
  }

  std::uint8_t& count(std::uint32_t index) { return table[placed(slotOf(reversed(index)))]; }

  unsigned predict() {
    count1 = table[placed(slotOf(recent1))];
    count0 = table[placed(slotOf(recent0))];
    return core::predictSmall(count0, count1);
  }

  // The rule of HistoryModel::update, on the slots of this layout.
  void update(int y) {
    std::uint32_t slot1 = placed(slotOf(recent1)), slot0 = placed(slotOf(recent0));
    std::uint32_t hit = y ? slot1 : slot0;
    std::uint32_t other = y ? slot0 : slot1;
    unsigned v = y ? count1 : count0;
    unsigned o = y ? count0 : count1;
    learn<Rule>(table, hit, other, v, o);
    std::uint32_t one = y ? 1 : 0;
    recent1 = ((recent1 << 1) | one) & kRecentMask;
    recent0 = ((recent0 << 1) | (one ^ 1)) & kRecentMask;
  }

  // Steady once B + 1 bits have been coded: recent0 is then the complement of recent1, and its
  // counts lie at slotOf(recent1) ^ 3.
  bool steady() const { return recent0 == (recent1 ^ kRecentMask); }
  void leaveSteady() { recent0 = recent1 ^ kRecentMask; }

  // A decoding step keeps recent1 shifted left by two, as `shifted`: the group of the next bit
  // is then those bits themselves, complemented by the oldest of them. From B = 30 on they take
  // more than 32 bits.
  using Shifted = std::conditional_t<(Bits + 3 > 32), std::uint64_t, std::uint32_t>;

  // All ones if bit `at` of s is set.
  template <unsigned At>
  static std::uint32_t maskOfBit(Shifted s) {
    if constexpr (At < 32)
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(s)
                                                                  << (31 - At)) >> 31);
    else
      return 0u - static_cast<std::uint32_t>((s >> At) & 1);
  }

  // The slot of the next bit if this one is a 0 (add 1 for a 1), from `shifted` before this
  // bit: the bits in between are the last B - 1 before it, and the bit that becomes the oldest
  // (bit B + 1 of shifted) complements them and is bit 1 of the slot.
  static std::uint32_t nextSlot(Shifted shifted) {
    return (static_cast<std::uint32_t>(shifted) ^ maskOfBit<Bits + 1>(shifted)) &
           (kGroupMask | 2);
  }

  // The line of the bit six on, from `shifted` after this bit: the bits that will then lie
  // between the oldest and the four newest but one are the last B - 5 now, and the oldest will
  // be bit B - 5 of recent1.
  static std::uint32_t lineSixOn(Shifted shifted) {
    return (static_cast<std::uint32_t>(shifted << 4) ^ maskOfBit<Bits - 3>(shifted)) & kLineMask;
  }

  // A pooled table's page numbers are looked up off the path from one bit to the next: a step
  // places the line it fetches six bits ahead and keeps that place until the bit before the
  // line's bit, whose step then adds the offset within the line (inLine) to find the next slot.
  // The places of the lines of the next five bits, from `shifted` before a bit: the line of the
  // bit k on, 1 <= k <= 5, is the line six on from k - 6 bits back, whose bits `shifted` still
  // holds.
  template <std::size_t Ring>
  static void placeLinesAhead(Pages& pages, Shifted shifted, std::uint32_t (&lines)[Ring],
                              unsigned at) {
    for (unsigned k = 1; k <= 5; ++k)
      lines[(at + k) % Ring] = placed(pages, lineSixOn(shifted >> (5 - k)));
  }
  // The offset within its line of the next bit's slot if this one is a 0 (add 1 for a 1).
  static std::uint32_t inLine(Shifted shifted) { return nextSlot(shifted) & 63; }
};

}  // namespace drunok
