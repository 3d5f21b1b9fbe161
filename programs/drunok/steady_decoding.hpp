#pragma once
// drunok's decoding step: a steady history model and a settle-all coder in one structure that is
// meant to live in local variables. As HistoryModel::Decoding, it reads the counts of each bit,
// and works out both probabilities it can have, while the bit before it is decoded; the coder
// is kept as its bounds x1 and x2 and the code value x, and one comparison of x with the split
// sets the flags that pick the half, the next probability and the count to raise.

#include <cstdint>

#include "programs/drunok/history_model.hpp"

namespace drunok {

template <class Model, class Coder>
struct SteadyDecoding {
  static_assert(Coder::kSettleAll, "the shift loop settles every agreeing byte");
  static constexpr unsigned kBits = Model::kBits;

  std::uint32_t x1, x2, x;  // the coder
  Coder* coder;             // reads the bytes
  std::uint8_t* table;
  std::uint32_t history;     // history1 before the bit to decode
  std::uint32_t slot;        // its count of a 1; its count of a 0 is at slot ^ 3
  std::uint32_t p;           // its probability
  std::uint32_t nextGroup;   // the group of the bit after it
  std::uint32_t after0;      // that bit's probability if this one is a 0
  std::uint32_t after1;      // and if it is a 1

  // For a steady model.
  static SteadyDecoding begin(const Model& m, Coder& c) {
    SteadyDecoding d{c.x1, c.x2, c.x, &c, m.table, m.history1, m.slot1,
                     probability(m.table[m.slot1], m.table[m.slot1 ^ 3]),
                     Model::groupOf(m.history1 >> 1), 0, 0};
    d.readAfter(m.history1 >> 1);
    return d;
  }
  void end(Model& m, Coder& c) const {
    c.x1 = x1;
    c.x2 = x2;
    c.x = x;
    m.history1 = history;
    m.slot1 = slot;
    m.leaveSteady();
  }

  // The probabilities of the bit after the next, whose history, shifted right by one, is h.
  void readAfter(std::uint32_t h) {
    std::uint32_t base = nextGroup | (h & 1) << 1;
    after0 = probability(table[base], table[base ^ 3]);
    after1 = probability(table[base | 1], table[base ^ 2]);
  }

  // Model::groupOf(h >> 2) and Model::lineOf(h >> 5), with the shifts folded into the masks:
  // complementing by the oldest bit commutes with the rotation of the key, so the complement is
  // applied last, as one exclusive or.
  static std::uint32_t groupTwoOn(std::uint32_t h) {
    constexpr std::uint32_t kGroups = Model::kKeyMask << 2;
    std::uint32_t flip = static_cast<std::uint32_t>(static_cast<std::int32_t>(h << 29) >> 31);
    return (((h << 3) & Model::kLineMask) | ((h >> (kBits - 4)) & 60)) ^ (flip & kGroups);
  }
  static std::uint32_t lineSixOn(std::uint32_t h) {
    std::uint32_t flip = static_cast<std::uint32_t>(static_cast<std::int32_t>(h << 26) >> 31);
    return (h ^ flip) & Model::kLineMask;
  }

  // Decodes a bit and returns it (0 or 1). The split needs no check: the counts never exceed
  // 255, so p is at most 4096 * 256 / 257 < 4081 and (x2 - x1 >> 12) * p stays below x2 - x1.
  [[gnu::always_inline]] std::uint32_t bit() {
    std::uint32_t xmid = x1 + ((x2 - x1) >> 12) * p;
    std::uint32_t up = xmid + 1;
    std::uint32_t next = after0;  // the next probability after a 0
    std::uint32_t hit = slot ^ 3;       // the count raised by a 0
    std::uint32_t zero;                 // all ones for a 0
#if defined(__x86_64__)
    asm("cmp %[x], %[xmid]\n\t"  // carry: xmid < x, a 0
        "sbb %[zero], %[zero]\n\t"  // leaves the carry as it is
        "cmovae %[xmid], %[x2]\n\t"
        "cmovb %[up], %[x1]\n\t"
        "cmovae %[ifOne], %[next]\n\t"
        "cmovae %[slot], %[hit]"
        : [x1] "+r"(x1), [x2] "+r"(x2), [next] "+r"(next), [hit] "+r"(hit), [zero] "=&r"(zero)
        : [x] "r"(x), [xmid] "r"(xmid), [up] "r"(up), [ifOne] "r"(after1), [slot] "r"(slot)
        : "cc");
#else
    zero = x > xmid ? ~0u : 0u;
    if (zero) {
      x1 = up;
    } else {
      x2 = xmid;
      next = after1;
      hit = slot;
    }
#endif
    while (((x1 ^ x2) & 0xff000000) == 0) {
      x1 <<= 8;
      x2 = (x2 << 8) | 255;
      x = (x << 8) | coder->shiftInByte();
    }
    std::uint32_t y = zero + 1;
    unsigned v = table[hit], o = table[hit ^ 3];
    const auto& step = kCountStep<Model::kRule>;
    table[hit ^ 3] = static_cast<std::uint8_t>(o >> step.otherShift[v]);
    table[hit] = step.raised[v];

    std::uint32_t nextSlot = nextGroup | (history & 2) | y;
    if (nextGroup == (slot & ~3u)) [[unlikely]]  // read before this bit was learnt
      next = probability(table[nextSlot], table[nextSlot ^ 3]);
    p = next;
    slot = nextSlot;
    // The group two bits on is fixed by the bits before this one but the newest key bit.
    nextGroup = groupTwoOn(history) ^ (y << 5);
    history = (history >> 1) + (y << kBits);
    readAfter(history >> 1);
    // The line of the bit six on.
    __builtin_prefetch(table + lineSixOn(history), 1);
    return y;
  }
};

}  // namespace drunok
