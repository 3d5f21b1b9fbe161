#pragma once
// drunok's decoding step: a steady model in the decoder's layout (NewestFirstModel) and a
// settle-all coder in one structure that is meant to live in local variables. The coder is kept
// as its bounds x1 and x2 and the code value x; one comparison of x with the split sets the
// flags that pick the half, the next slot, its probability and the count to raise. The counts of
// the bit after the next are read as soon as this bit is learnt, both probabilities that bit can
// have worked out, and its line, fixed six bits ahead, is fetched then.

#include <cstdint>

#include "history_counts/history_model.hpp"
#include "history_counts/newest_first_model.hpp"
#include "core/counts.hpp"
#include "core/cpu.hpp"

namespace drunok {

// A decision of a settle-all decoder kept in registers, in a steady model's group: the bounds x1
// and x2 are narrowed to the half that holds the code value x, hit becomes the slot of the count
// to raise (slot for a 1, slot ^ 3 for a 0) and next the next bit's slot (nextSlot after a 0,
// nextSlot | 1 after a 1). Returns all ones for a 0. The split needs no check: the counts never
// exceed 255, so p is at most 4096 * 256 / 257 < 4081 and (x2 - x1 >> 12) * p stays below x2 - x1.
[[gnu::always_inline]] inline std::uint32_t decideSteady(std::uint32_t& x1, std::uint32_t& x2,
                                                         std::uint32_t x, std::uint32_t p,
                                                         std::uint32_t slot,
                                                         std::uint32_t nextSlot,
                                                         std::uint32_t& hit,
                                                         std::uint32_t& next) {
  std::uint32_t xmid = x1 + ((x2 - x1) >> 12) * p;
  std::uint32_t up = xmid + 1;
  hit = slot ^ 3;
  next = nextSlot;
  std::uint32_t zero;
#if QUERN_X86
  asm("cmp %[x], %[xmid]\n\t"     // carry: xmid < x, a 0
      "sbb %[zero], %[zero]\n\t"  // leaves the carry as it is
      "cmovae %[xmid], %[x2]\n\t"
      "cmovb %[up], %[x1]\n\t"
      "cmovae %[slot], %[hit]\n\t"
      "cmovae %[nextOne], %[next]"
      : [x1] "+r"(x1), [x2] "+r"(x2), [hit] "+r"(hit), [next] "+r"(next), [zero] "=&r"(zero)
      : [x] "r"(x), [xmid] "r"(xmid), [up] "r"(up), [slot] "r"(slot),
        [nextOne] "r"(nextSlot | 1)
      : "cc");
#else
  zero = x > xmid ? ~0u : 0u;
  if (zero) {
    x1 = up;
  } else {
    x2 = xmid;
    hit = slot;
    next = nextSlot | 1;
  }
#endif
  return zero;
}

// The settle-all shifts of a decoder kept in registers: stream bytes come in for as long as the
// top bytes of the bounds agree.
template <class Coder>
[[gnu::always_inline]] inline void shiftInSettled(std::uint32_t& x1, std::uint32_t& x2,
                                                  std::uint32_t& x, Coder* coder) {
  while (((x1 ^ x2) & 0xff000000) == 0) {
    x1 <<= 8;
    x2 = (x2 << 8) | 255;
    x = (x << 8) | coder->shiftInByte();
  }
}

template <class Model, class Coder>
struct SteadyDecoding {
  static_assert(Coder::kSettleAll, "the shift loop settles every agreeing byte");
  using Shifted = typename Model::Shifted;

  std::uint32_t x1, x2, x;  // the coder
  Coder* coder;             // reads the bytes
  typename Model::Pages* pages;
  std::uint8_t* table;
  Shifted shifted;          // recent1 before the bit to decode, shifted left by two
  std::uint32_t slot;       // its count of a 1; its count of a 0 is at slot ^ 3
  std::uint32_t p;          // its probability
  std::uint32_t nextSlot;   // the next bit's slot if this one is a 0 (add 1 for a 1)
  std::uint32_t after0;     // the next bit's probability if this one is a 0
  std::uint32_t after1;     // and if it is a 1
  // A pooled table's: the number of the bit to decode (modulo 8) and the places of the lines
  // of the bits after it (Model::placeLinesAhead), the next at lines[(at + 1) % 8].
  std::uint32_t at;
  std::uint32_t lines[8];

  // For a steady model.
  static SteadyDecoding begin(Model& m, Coder& c) {
    std::uint32_t slot = m.placed(Model::slotOf(m.recent1));
    SteadyDecoding d{c.x1, c.x2, c.x, &c, &m.pages, m.table,
                     static_cast<Shifted>(Shifted{m.recent1} << 2), slot,
                     core::predictSmall(m.table[slot ^ 3], m.table[slot]), 0, 0, 0, 0, {}};
    if constexpr (Model::kPooled) Model::placeLinesAhead(m.pages, d.shifted, d.lines, 0);
    d.readNext();
    return d;
  }
  void end(Model& m, Coder& c) const {
    c.x1 = x1;
    c.x2 = x2;
    c.x = x;
    m.recent1 = static_cast<std::uint32_t>(shifted >> 2) & Model::kRecentMask;
    m.leaveSteady();
  }

  // The next bit's slot and both probabilities it can have.
  void readNext() {
    if constexpr (Model::kPooled)
      nextSlot = lines[(at + 1) & 7] | Model::inLine(shifted);
    else
      nextSlot = Model::nextSlot(shifted);
    after0 = core::predictSmall(table[nextSlot ^ 3], table[nextSlot]);
    after1 = core::predictSmall(table[nextSlot ^ 2], table[nextSlot | 1]);
  }

  // Decodes a bit and returns it (0 or 1).
  [[gnu::always_inline]] std::uint32_t bit() {
    std::uint32_t hit, next;
    std::uint32_t zero = decideSteady(x1, x2, x, p, slot, nextSlot, hit, next);
    std::uint32_t nextP = zero ? after0 : after1;
    shiftInSettled(x1, x2, x, coder);
    std::uint32_t y = zero + 1;
    learnAt<Model::kRule>(table, hit);

    // The next bit's counts were read before this bit was learnt: read again if they share its
    // group.
    if ((next ^ slot) < 4) [[unlikely]]
      nextP = core::predictSmall(table[next ^ 3], table[next]);
    p = nextP;
    slot = next;
    shifted = 2 * shifted + 4 * y;
    if constexpr (Model::kPooled) ++at;
    readNext();
    // The line of the bit six on.
    std::uint32_t line = Model::placed(*pages, Model::lineSixOn(shifted));
    if constexpr (Model::kPooled) lines[(at + 5) & 7] = line;
    __builtin_prefetch(table + line, 1);
    return y;
  }
};

}  // namespace drunok
