#pragma once
// The decoder of melskor's own loops: the carry decoder's stream and end rule, with the code
// value and the next stream bits in one 64-bit window, so that the bits a decision takes in need
// one shift, and with the fewest operations between one decision and the next.
//
// The window holds x - x1 in its high 32 bits; below them come the next stream bits (the
// stock, at most 31), then a 1 that marks where they end, then zeros. A reservoir holds the
// stream bits after the stock the same way: from its top bit, then a mark. The stock is topped
// up from the reservoir, and the reservoir from the file.
//
// A decision with a prediction from 1 to 4095 leaves a width of at least 2^18 (the width before
// it is above 2^30, and either part keeps at least 1/4096 of it), so it takes in at most 13 bits.
// The fast path takes decisions that leave a width of 2^19 or more (at most 12 bits) and needs
// 12 in stock, which it sees from a mark among the low 20 bits; it needs no end check then,
// since no bit past the end of the file has been read yet. The shifts after a narrower width
// (13 bits from below 2^19, and 32 from the width 0 that a 1 coded with the prediction 0
// leaves), and every decision once the file is nearly used up, go shift by shift through the
// bit coder's own loop with the end check.
//
// x1 serves only the shift count, which reads bits 0 to 31 of x1 xor (x1 + w): the bits of x1
// above 31 never reach them, so x1 is shifted without clearing them, and is cleared where the
// bit coder's loop takes over.

#include <cstdint>

#include "coders/carry_decoder.hpp"
#include "core/files.hpp"
#include "coders/split.hpp"

namespace melskor {

// The decoder's state, kept by the loop in local variables.
struct WindowRegs {
  std::uint64_t x1 = 0;                              // the bit coder's x1 in bits 0 to 30
  std::uint64_t w = 0xffffffff;                      // x2 - x1
  std::uint64_t window = 0;                          // x - x1, the stock and its mark
  std::uint64_t reservoir = std::uint64_t{1} << 63;  // no bits yet
};

// The most bits that a decision on the fast path takes in.
inline constexpr std::uint32_t kMostShifts = 12;
// The stock holds at least kMostShifts bits while its mark lies in these bits.
inline constexpr std::uint64_t kStockMarks = (std::uint64_t{1} << (32 - kMostShifts)) - 1;

// Bits held from the top of a 64-bit word with a mark below them.
inline std::uint32_t markedBits(std::uint64_t v) {
  return 63 - static_cast<std::uint32_t>(__builtin_ctzll(v));
}

// Adds bytes of the file to the reservoir while it has room for one and the file has bytes.
[[gnu::noinline]] inline std::uint64_t fillReservoir(std::uint64_t reservoir, core::StreamEnd& end) {
  std::uint32_t held = markedBits(reservoir);
  reservoir &= reservoir - 1;
  while (held <= 55 && !end.atEnd) {
    int c = end.in->get();
    if (c < 0) {
      end.atEnd = true;
    } else {
      reservoir |= std::uint64_t{static_cast<std::uint32_t>(c)} << (56 - held);
      held += 8;
      ++end.loaded;
    }
  }
  return reservoir | (std::uint64_t{1} << (63 - held));
}

struct Stream {
  std::uint64_t window, reservoir;
};

// Moves as many reservoir bits into the stock as it has room for, the reservoir filled from
// the file first.
[[gnu::noinline]] inline Stream topUp(Stream s, core::StreamEnd& end) {
  s.reservoir = fillReservoir(s.reservoir, end);
  auto room = static_cast<std::uint32_t>(__builtin_ctzll(s.window));  // at the mark
  std::uint32_t moved = markedBits(s.reservoir);
  if (moved > room) moved = room;
  if (moved > 0) {
    s.window &= s.window - 1;
    s.window |= (s.reservoir >> (64 - moved)) << (room - moved + 1);
    s.window |= std::uint64_t{1} << (room - moved);
    s.reservoir <<= moved;
  }
  return s;
}

// The state of a decision taken shift by shift: the bit coder's bounds and code value, and the
// stream bits in the order they come: the stock (from the top of a 32-bit word), the reservoir,
// the file and then the zeros past its end.
struct SlowState {
  std::uint32_t x1, x2, x;
  std::uint32_t stock, inStock;
  std::uint64_t reservoir;
};

inline SlowState toSlow(const WindowRegs& r) {
  auto x1 = static_cast<std::uint32_t>(r.x1) & 0x7fffffff;
  auto low = static_cast<std::uint32_t>(r.window);
  return {x1, x1 + static_cast<std::uint32_t>(r.w), x1 + static_cast<std::uint32_t>(r.window >> 32),
          low & (low - 1), 31 - static_cast<std::uint32_t>(__builtin_ctz(low)), r.reservoir};
}

inline WindowRegs fromSlow(const SlowState& s) {
  std::uint32_t w = s.x2 - s.x1;
  std::uint64_t stock = s.stock | (std::uint32_t{1} << (31 - s.inStock));
  return {s.x1, w, (std::uint64_t{s.x - s.x1} << 32) | stock, s.reservoir};
}

// The next stream bit, as the bit coder reads them (past the end of the file, core::bitPastEnd).
inline std::uint32_t takeBit(SlowState& s, core::StreamEnd& end) {
  if (s.inStock > 0) {
    std::uint32_t b = s.stock >> 31;
    s.stock <<= 1;
    --s.inStock;
    return b;
  }
  if (markedBits(s.reservoir) == 0) s.reservoir = fillReservoir(s.reservoir, end);
  if (markedBits(s.reservoir) > 0) {
    auto b = static_cast<std::uint32_t>(s.reservoir >> 63);
    s.reservoir <<= 1;
    return b;
  }
  return core::bitPastEnd(end);
}

inline void shiftSlowly(SlowState& s, core::StreamEnd& end) {
  core::shiftDecoder(s.x1, s.x2, s.x, [&] { return takeBit(s, end); },
                     [&] { core::checkEnd(end.endState, s.x); });
  core::noteShifts(end, s.x1, s.x, s.inStock + markedBits(s.reservoir));
}

// A decision near the end of the file, its shifts one by one with the end check; y is the
// decision.
struct SlowDecision {
  SlowState s;
  std::uint32_t y;
};
[[gnu::noinline]] inline SlowDecision decideSlowly(SlowState s, core::StreamEnd& end, unsigned p) {
  auto y = static_cast<std::uint32_t>(
      core::decideAtSplit(core::splitInterval(s.x1, s.x2, p), s.x, s.x1, s.x2));
  core::noteDecision(end, s.x1, s.x2, y);
  shiftSlowly(s, end);
  return {s, y};
}

// The shifts after decision y that left a width below 2^19.
[[gnu::noinline]] inline SlowState shiftNarrow(SlowState s, core::StreamEnd& end, std::uint32_t y) {
  core::noteDecision(end, s.x1, s.x2, y);
  shiftSlowly(s, end);
  return s;
}

// One decision. p must lie in 0 to 4095: the split is not checked. keep is set to all ones for
// a 0 and 0 for a 1, and next to after0 or after1 to match. Returns true when the end rule has
// stopped the run.
//
// Conditional moves on the comparison itself pick the width, x1 and the next prediction
// (decoded bits are close to random for a branch predictor), so that the chain from one
// decision to the next stays short. (Keeping x1 + 1 and w - 1 as well, to save a step on it,
// costs more: the loop then runs out of registers.)
template <bool kLzcnt>
[[gnu::always_inline]] inline bool decideInWindow(WindowRegs& r, core::StreamEnd& end,
                                                  std::uint64_t p, std::uint64_t& keep,
                                                  std::uint64_t after0, std::uint64_t after1,
                                                  std::uint64_t& next) {
  if ((r.window & kStockMarks) == 0) [[unlikely]] {
    auto room = static_cast<std::uint32_t>(__builtin_ctzll(r.window));
    if (markedBits(r.reservoir) >= room) [[likely]] {
      // Fill the stock to 31 bits: room bits from the reservoir, the mark at bit 0.
      r.window = (r.window & (r.window - 1)) | (r.reservoir >> (63 - room)) | 1;
      r.reservoir <<= room;
    } else {
      Stream s = topUp({r.window, r.reservoir}, end);
      r.window = s.window, r.reservoir = s.reservoir;
      if ((r.window & kStockMarks) == 0) {
        SlowDecision slow = decideSlowly(toSlow(r), end, static_cast<unsigned>(p));
        keep = std::uint64_t{slow.y} - 1;
        next = slow.y != 0 ? after1 : after0;
        r = fromSlow(slow.s);
        return end.endState > 5;
      }
    }
  }
  std::uint64_t below = (r.w >> 12) * p;
  auto d = static_cast<std::uint32_t>(r.window >> 32);
  std::uint64_t up = below + 1;
  std::uint64_t wZero = r.w - up;  // a 0 keeps [x1 + below + 1, x2]
  std::uint64_t x1Zero = r.x1 + up;
  std::uint64_t w = below, x1 = r.x1, pick = after1;
#if QUERN_X86
  asm("cmp %[d], %k[w]\n\t"  // below < d: a 0
      "cmovb %[wZero], %[w]\n\t"
      "cmovb %[x1Zero], %[x1]\n\t"
      "cmovb %[after0], %[pick]\n\t"
      "sbb %[keep], %[keep]"
      : [w] "+r"(w), [x1] "+r"(x1), [pick] "+r"(pick), [keep] "=r"(keep)
      : [d] "r"(d), [wZero] "r"(wZero), [x1Zero] "r"(x1Zero), [after0] "r"(after0)
      : "cc");
#else
  bool zero = static_cast<std::uint32_t>(below) < d;
  keep = 0 - std::uint64_t{zero};
  if (zero) {
    w = wZero;
    x1 = x1Zero;
    pick = after0;
  }
#endif
  next = pick;
  std::uint64_t window = r.window - ((up & keep) << 32);
  // j shifts, or j - 1 (core::shiftCount), with j the leading zeros of w.
  std::uint32_t j = core::leadingZeros<kLzcnt>(static_cast<std::uint32_t>(w));
  if (j > kMostShifts) [[unlikely]] {
    r.x1 = x1, r.w = w, r.window = window;
    r = fromSlow(shiftNarrow(toSlow(r), end, static_cast<std::uint32_t>(keep + 1)));
    return end.endState > 5;
  }
  std::uint32_t k = core::shiftCount(j, x1, x1 + w);
  r.x1 = x1 << k;
  r.w = ((w + 1) << k) - 1;
  r.window = window << k;
  return false;
}

// Takes in the first 32 stream bits, as the bit coder's start does (no end check).
inline WindowRegs startWindow(core::StreamEnd& end) {
  SlowState s{0, 0xffffffff, 0, 0, 0, std::uint64_t{1} << 63};
  for (int i = 0; i < 32; ++i) s.x = (s.x << 1) + takeBit(s, end);
  return fromSlow(s);
}

}  // namespace melskor
