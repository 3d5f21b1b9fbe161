#pragma once
// drunel's decoding step for steady models: the coder and both models in one structure that is
// meant to live in local variables, decoding a byte per call. Both tables use the layout of
// NewestFirstModel, in which the line of a bit's counts is fixed six bits before it. For the
// other bits that line is fetched as soon as it is known, and the counts are read once the bit
// before them has been decoded. The first bit of a byte comes eight bits after the one before
// it, time enough for its counts to arrive when they are fetched a byte ahead; its line is
// fetched six bytes ahead.

#include <cstdint>

#include "history_counts/newest_first_model.hpp"
#include "history_counts/steady_decoding.hpp"
#include "history_counts/history_model.hpp"
#include "core/counts.hpp"
#include "core/cpu.hpp"

namespace drunel {

template <class FirstModel, class OtherModel, class Coder>
struct ByteDecoding {
  static_assert(Coder::kSettleAll, "the shift loop settles every agreeing byte");

  std::uint32_t x1, x2, x;  // the coder
  Coder* coder;             // reads the bytes
  // The first bits.
  typename FirstModel::Pages* firstPages;
  std::uint8_t* firstTable;
  std::uint32_t firstShifted;  // recent1 before the next first bit, shifted left by two
  std::uint32_t firstSlot;     // its count of a 1; its count of a 0 is at firstSlot ^ 3
  // The other bits.
  typename OtherModel::Pages* pages;
  std::uint8_t* table;
  std::uint32_t shifted;  // recent1 before the next other bit, shifted left by two
  std::uint32_t slot;     // its count of a 1; its count of a 0 is at slot ^ 3
  std::uint32_t p;        // its probability
  // A pooled table of the other bits: the places of the lines of the bits after the next,
  // lines[(j + 1) % 7] for the bit after bit j of a byte's other bits (at most five ahead,
  // OtherModel::placeLinesAhead).
  std::uint32_t lines[7];

  // For steady models.
  static ByteDecoding begin(FirstModel& first, OtherModel& other, Coder& c) {
    std::uint32_t slot = other.placed(OtherModel::slotOf(other.recent1));
    ByteDecoding d{c.x1,
            c.x2,
            c.x,
            &c,
            &first.pages,
            first.table,
            first.recent1 << 2,
            first.placed(FirstModel::slotOf(first.recent1)),
            &other.pages,
            other.table,
            other.recent1 << 2,
            slot,
            core::predictSmall(other.table[slot ^ 3], other.table[slot]),
            {}};
    if constexpr (OtherModel::kPooled) OtherModel::placeLinesAhead(other.pages, d.shifted, d.lines, 0);
    return d;
  }
  void end(FirstModel& first, OtherModel& other, Coder& c) const {
    c.x1 = x1;
    c.x2 = x2;
    c.x = x;
    first.recent1 = (firstShifted >> 2) & FirstModel::kRecentMask;
    first.leaveSteady();
    other.recent1 = (shifted >> 2) & OtherModel::kRecentMask;
    other.leaveSteady();
  }

  [[gnu::always_inline]] void shiftIn() { drunok::shiftInSettled(x1, x2, x, coder); }

  // The first bit of a byte (0 or 1). The split needs no check in either step: the counts never
  // exceed 247, so a probability is at most 4096 * 248 / 249 < 4080 and (x2 - x1 >> 12) * p
  // stays below x2 - x1.
  [[gnu::always_inline]] std::uint32_t firstBit() {
    unsigned n1 = firstTable[firstSlot], n0 = firstTable[firstSlot ^ 3];
    std::uint32_t xmid = x1 + ((x2 - x1) >> 12) * core::predictSmall(n0, n1);
    std::uint32_t up = xmid + 1;
    std::uint32_t zero;  // all ones for a 0
#if QUERN_X86
    asm("cmp %[x], %[xmid]\n\t"     // carry: xmid < x, a 0
        "sbb %[zero], %[zero]\n\t"  // leaves the carry as it is
        "cmovae %[xmid], %[x2]\n\t"
        "cmovb %[up], %[x1]"
        : [x1] "+r"(x1), [x2] "+r"(x2), [zero] "=&r"(zero)
        : [x] "r"(x), [xmid] "r"(xmid), [up] "r"(up)
        : "cc");
#else
    zero = x > xmid ? ~0u : 0u;
    if (zero)
      x1 = up;
    else
      x2 = xmid;
#endif
    std::uint32_t y = zero + 1;
    // The counts raised and halved: those of the decoded bit and of the other one.
    std::uint32_t hit = firstSlot ^ (zero & 3);
    unsigned v = n1 ^ ((n0 ^ n1) & zero);
    unsigned o = n0 ^ n1 ^ v;
    shiftIn();
    drunok::learn<FirstModel::kRule>(firstTable, hit, hit ^ 3, v, o);
    firstSlot = FirstModel::placed(*firstPages, FirstModel::nextSlot(firstShifted)) + y;
    firstShifted = 2 * firstShifted + 4 * y;
    __builtin_prefetch(firstTable + firstSlot, 1);
    __builtin_prefetch(firstTable + FirstModel::placed(*firstPages, FirstModel::lineSixOn(firstShifted)), 1);
    return y;
  }

  // Other bit J of a byte, 0 to 6 (0 or 1).
  template <unsigned J>
  [[gnu::always_inline]] std::uint32_t otherBit() {
    std::uint32_t hit, next, nextSlot;
    if constexpr (OtherModel::kPooled)
      nextSlot = lines[(J + 1) % 7] | OtherModel::inLine(shifted);
    else
      nextSlot = OtherModel::nextSlot(shifted);
    std::uint32_t zero = drunok::decideSteady(x1, x2, x, p, slot, nextSlot, hit, next);
    shiftIn();
    std::uint32_t y = zero + 1;
    drunok::learnAt<OtherModel::kRule>(table, hit);

    // The next bit's counts, read after this bit's are learnt: they may share a group.
    slot = next;
    p = core::predictSmall(table[next ^ 3], table[next]);
    shifted = 2 * shifted + 4 * y;
    std::uint32_t line = OtherModel::placed(*pages, OtherModel::lineSixOn(shifted));
    if constexpr (OtherModel::kPooled) lines[(J + 6) % 7] = line;
    __builtin_prefetch(table + line, 1);
    return y;
  }

  [[gnu::always_inline]] std::uint8_t byte() {
    std::uint32_t c = firstBit();
    c = 2 * c + otherBit<0>();
    c = 2 * c + otherBit<1>();
    c = 2 * c + otherBit<2>();
    c = 2 * c + otherBit<3>();
    c = 2 * c + otherBit<4>();
    c = 2 * c + otherBit<5>();
    c = 2 * c + otherBit<6>();
    return static_cast<std::uint8_t>(c);
  }
};

}  // namespace drunel
