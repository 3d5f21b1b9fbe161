#pragma once
// The bit coder's stream read without a loop per shift: the decoder's shift loop, its state in
// registers, the decisions with all their shifts at once, the byte loop, and BitCoder's
// interface over the carry coder for programs that code decisions one by one.
//
// The encoder keeps the interval as its absolute low end and its width; the decoder keeps x1,
// the width and the code value's distance from x1, and takes the stream bits from a 64-bit
// buffer. The bit-by-bit coder's x1 is the low 32 bits of `low` with the top bit cleared; that
// top bit is set exactly while bits are pending. Pending bits go out as a 0 followed by 1s, and
// a 1 that settles them is a carry out of the low 32 bits, which turns them into a 1 followed
// by 0s.

#include <cstdint>

#include "coders/carry_encoder.hpp"
#include "coders/carry_shifts.hpp"
#include "coders/end_rule.hpp"
#include "coders/split.hpp"
#include "core/codec.hpp"
#include "core/cpu.hpp"
#include "core/files.hpp"
#include "core/progress.hpp"

namespace core {

// The decoder's shift loop after a decision, for any source of stream bits: nextBit() gives
// each bit that x takes in, afterShift() runs after every shift (the end check, where reads may
// have passed the end).
template <class NextBit, class AfterShift>
[[gnu::always_inline]] inline void shiftDecoder(std::uint32_t& x1, std::uint32_t& x2,
                                                std::uint32_t& x, NextBit&& nextBit,
                                                AfterShift&& afterShift) {
  for (;;) {
    // Both bounds in one half: the top bit falls out with the shift (subtracting 2^31 first
    // would change nothing else). Otherwise x1 < 2^31 <= x2, and both lie in the middle half
    // when bit 30 is set in x1 and clear in x2. One test per case keeps the half that the
    // decision chose out of the branches.
    if ((x1 ^ x2) < 0x80000000u) {
    } else if ((x1 & ~x2) & 0x40000000u) {
      x1 -= 0x40000000u;
      x2 -= 0x40000000u;
      x -= 0x40000000u;
    } else {
      break;
    }
    x1 <<= 1;
    x = (x << 1) + nextBit();
    x2 = (x2 << 1) + 1;
    afterShift();
  }
}

// The next stream bits, `avail` of them from the top of `bits`.
struct StreamBits {
  std::uint64_t bits;
  std::uint32_t avail;
};

// The decoder's state: the bit coder's x1, the width x2 - x1, the code value's distance x - x1,
// and the stream bits. The loop keeps it in separate locals, so that it stays in registers, and
// gathers it only for the rare path near the end.
struct DecoderState {
  std::uint32_t x1 = 0;
  std::uint32_t w = 0xffffffff;
  std::uint32_t d = 0;
  std::uint32_t avail = 0;
  std::uint64_t bits = 0;
  std::uint32_t y = 0;  // the decision just decoded by decodeNearEnd
};

[[gnu::noinline]] inline StreamBits refill(StreamBits s, StreamEnd& end) {
  while (s.avail <= 56 && !end.atEnd) {
    int c = end.in->get();
    if (c < 0) {
      end.atEnd = true;
    } else {
      s.bits |= std::uint64_t(static_cast<std::uint32_t>(c)) << (56 - s.avail);
      s.avail += 8;
      ++end.loaded;
    }
  }
  return s;
}

inline std::uint32_t takeBit(DecoderState& s, StreamEnd& end) {
  if (s.avail == 0) {
    StreamBits filled = refill({s.bits, s.avail}, end);
    s.bits = filled.bits;
    s.avail = filled.avail;
  }
  if (s.avail > 0) {
    auto b = static_cast<std::uint32_t>(s.bits >> 63);
    s.bits <<= 1;
    --s.avail;
    return b;
  }
  return bitPastEnd(end);
}

// The bit coder's decision, shift by shift, with the end check after every bit taken in: for
// the last bits of the file.
[[gnu::noinline]] inline void decodeNearEnd(DecoderState& s, unsigned p, StreamEnd& end) {
  std::uint32_t x1 = s.x1, x2 = s.x1 + s.w, x = s.x1 + s.d;
  s.y = static_cast<std::uint32_t>(decideAtSplit(splitInterval(x1, x2, p), x, x1, x2));
  noteDecision(end, x1, x2, s.y);
  shiftDecoder(x1, x2, x, [&] { return takeBit(s, end); },
                     [&] { checkEnd(end.endState, x); });
  noteShifts(end, x1, x, s.avail);
  s.x1 = x1;
  s.w = x2 - x1;
  s.d = x - x1;
}

// The decision with all its shifts, while the bit buffer holds the 32 bits that a decision may
// take in.
template <bool kLzcnt>
[[gnu::always_inline]] inline std::uint32_t decideWithShifts(std::uint32_t& x1, std::uint32_t& w,
                                                             std::uint32_t& d,
                                                             std::uint64_t& bits,
                                                             std::uint32_t& avail, unsigned p) {
  std::uint32_t below = (w >> 12) * p;
  if (below >= w) [[unlikely]]
    splitBroken();
  std::uint32_t y = d <= below ? 1 : 0;
  std::uint32_t up = below + 1;
  std::uint32_t keep = y - 1;  // all ones for a 0
  x1 += up & keep;
  d -= up & keep;
  w = y != 0 ? below : w - up;
  std::uint32_t j = leadingZeros<kLzcnt>(w);
  std::uint64_t wide = ((std::uint64_t{w} + 1) << j) - 1;
  std::uint64_t l = std::uint64_t{x1} << j;
  auto stay = static_cast<std::uint32_t>(~(l ^ (l + wide)) >> 31) & 1;
  std::uint32_t k = j - stay;
  x1 = static_cast<std::uint32_t>(l >> stay) & 0x7fffffff;
  w = static_cast<std::uint32_t>(wide >> stay);
  d = static_cast<std::uint32_t>((std::uint64_t{d} << k) | (bits >> 1 >> (63 - k)));
  bits <<= k;
  avail -= k;
  return y;
}

// One decision of the decoder near the end of the file, shift by shift with the end check.
inline std::uint32_t decideNearEnd(std::uint32_t& x1, std::uint32_t& w, std::uint32_t& d,
                                   std::uint64_t& bits, std::uint32_t& avail, StreamEnd& end,
                                   unsigned p) {
  DecoderState s{x1, w, d, avail, bits};
  decodeNearEnd(s, p, end);
  x1 = s.x1, w = s.w, d = s.d, avail = s.avail, bits = s.bits;
  return s.y;
}

// One decision of the decoder, its state in the caller's locals: with all its shifts at once
// while the bit buffer holds the 32 bits that a decision may take in, shift by shift with the
// end check near the end of the file.
template <bool kLzcnt>
[[gnu::always_inline]] inline std::uint32_t decodeDecision(std::uint32_t& x1, std::uint32_t& w,
                                                           std::uint32_t& d,
                                                           std::uint64_t& bits,
                                                           std::uint32_t& avail, StreamEnd& end,
                                                           unsigned p) {
  if (avail < 32) [[unlikely]] {
    StreamBits filled = refill({bits, avail}, end);
    bits = filled.bits;
    avail = filled.avail;
  }
  if (avail >= 32) [[likely]]
    return decideWithShifts<kLzcnt>(x1, w, d, bits, avail, p);
  return decideNearEnd(x1, w, d, bits, avail, end, p);
}

// The decoder's state for loops that keep it in local variables (an object whose address is
// never taken stays in registers, and the byte stores of an output buffer cannot reach it): x1
// and the width 64 bits wide, so that the shifts of a decision need no widening moves, the code
// value's distance from x1 and the stream bits not yet taken in (avail of them, from the top).
struct DecoderRegs {
  std::uint64_t x1 = 0, w = 0xffffffff;
  std::uint32_t d = 0, avail = 0;
  std::uint64_t bits = 0;
};

// Takes in the first 32 stream bits, as the bit coder's start does (no end check).
inline DecoderRegs startDecoding(StreamEnd& end) {
  DecoderState start;
  for (int i = 0; i < 32; ++i) start.d = (start.d << 1) + takeBit(start, end);
  return {start.x1, start.w, start.d, start.avail, start.bits};
}

// One decision with all its shifts while the bit buffer holds the 32 bits that a decision may
// take in, the new bounds selected by conditional moves on the comparison itself: decoded bits
// are close to random for a branch predictor, and a mispredicted branch costs more than the
// longer chain. Returns all ones for a 0 and 0 for a 1. With kPick, next is set to after0 or
// after1 to match, in the same step (a model that has read both possible next predictions).
// p must come from a model whose predictions lie in 0 to 4095, so that the split is always
// inside the interval (its width is at least 2^30 + 1 here): there is no check.
template <bool kLzcnt, bool kPick = false>
[[gnu::always_inline]] inline std::uint64_t decideSelecting(DecoderRegs& r, unsigned p,
                                                            std::uint32_t after0 = 0,
                                                            std::uint32_t after1 = 0,
                                                            std::uint32_t* next = nullptr) {
  std::uint64_t below = (r.w >> 12) * p;
  std::uint64_t up = below + 1;
  // A 1 keeps the lower part (width below), a 0 the upper (width w - up, from x1 + up).
  std::uint64_t w = below, wZero = r.w - up;
  std::uint64_t keep;
#if QUERN_X86
  if constexpr (kPick) {
    std::uint32_t pick = after1;
    asm("cmp %[d], %k[below]\n\t"
        "cmovb %[wZero], %[w]\n\t"
        "cmovb %[after0], %[pick]\n\t"
        "sbb %[keep], %[keep]"
        : [w] "+r"(w), [pick] "+r"(pick), [keep] "=r"(keep)
        : [d] "r"(r.d), [below] "r"(below), [wZero] "r"(wZero), [after0] "r"(after0)
        : "cc");
    *next = pick;
  } else {
    asm("cmp %[d], %k[below]\n\t"
        "cmovb %[wZero], %[w]\n\t"
        "sbb %[keep], %[keep]"
        : [w] "+r"(w), [keep] "=r"(keep)
        : [d] "r"(r.d), [below] "r"(below), [wZero] "r"(wZero)
        : "cc");
  }
#else
  bool zero = static_cast<std::uint32_t>(below) < r.d;
  keep = 0 - std::uint64_t{zero};
  if (zero) w = wZero;
  if constexpr (kPick) *next = zero ? after0 : after1;
#endif
  std::uint64_t moved = up & keep;  // x1 moves up by up for a 0
  std::uint64_t x1 = r.x1 + moved;
  std::uint32_t d = r.d - static_cast<std::uint32_t>(moved);
  auto j = leadingZeros<kLzcnt>(static_cast<std::uint32_t>(w));
  std::uint32_t k;
  if (j <= 24) [[likely]] {
    k = shiftCount(j, x1, x1 + w);
  } else {
    // A width below 2^7 (0 after a 1 coded with p = 0): the rule on the shifted interval, in
    // 64 bits.
    std::uint64_t wide = ((w + 1) << j) - 1;
    std::uint64_t l = x1 << j;
    k = j - (static_cast<std::uint32_t>(~(l ^ (l + wide)) >> 31) & 1);
  }
  r.x1 = (x1 << k) & 0x7fffffff;
  r.w = ((w + 1) << k) - 1;
  r.d = static_cast<std::uint32_t>((std::uint64_t{d} << k) | (r.bits >> 1 >> (63 - k)));
  r.bits <<= k;
  r.avail -= k;
  return keep;
}

// One decision on DecoderRegs: selected (kSelect) or branched on, all shifts at once while the
// bit buffer holds enough, shift by shift with the end check near the end of the file. Sets keep
// to all ones for a 0 and 0 for a 1 (keep + 1 is the decision) and, with kPick, next as
// decideSelecting does. Returns true when the end rule has
// stopped the run: that can happen only on the path near the end, so the loop's test of it
// costs nothing on the others.
template <bool kLzcnt, bool kSelect, bool kPick = false>
[[gnu::always_inline]] inline bool decideInRegs(DecoderRegs& r, StreamEnd& end, unsigned p,
                                                std::uint64_t& keep, std::uint32_t after0 = 0,
                                                std::uint32_t after1 = 0,
                                                std::uint32_t* next = nullptr) {
  if (r.avail < 32) [[unlikely]] {
    StreamBits filled = refill({r.bits, r.avail}, end);
    r.bits = filled.bits;
    r.avail = filled.avail;
  }
  if (r.avail >= 32) [[likely]] {
    if constexpr (kSelect) {
      keep = decideSelecting<kLzcnt, kPick>(r, p, after0, after1, next);
    } else {
      auto x1 = static_cast<std::uint32_t>(r.x1), w = static_cast<std::uint32_t>(r.w);
      std::uint32_t y = decideWithShifts<kLzcnt>(x1, w, r.d, r.bits, r.avail, p);
      r.x1 = x1, r.w = w;
      keep = std::uint64_t{y} - 1;
      if constexpr (kPick) *next = y != 0 ? after1 : after0;
    }
    return false;
  }
  DecoderState s{static_cast<std::uint32_t>(r.x1), static_cast<std::uint32_t>(r.w), r.d, r.avail,
                 r.bits};
  decodeNearEnd(s, p, end);
  r = {s.x1, s.w, s.d, s.avail, s.bits};
  keep = std::uint64_t{s.y} - 1;
  if constexpr (kPick) *next = s.y != 0 ? after1 : after0;
  return end.endState > 5;
}

// The decoder with decodeBit for loops compiled as one function that code their decisions one
// by one: its state is DecoderRegs in an object whose address is never taken, so the compiler
// keeps it in registers (CarryBitCoder's fields live in memory, and every byte stored to a
// buffer forces them out and back in). The end of the stream is reached only on refills and
// near the end; the loop tests its endState. kSelect as for decideInRegs.
template <bool kLzcnt, bool kSelect>
struct RegisterDecoder {
  StreamEnd* end;
  DecoderRegs regs;

  explicit RegisterDecoder(StreamEnd& streamEnd) : end(&streamEnd), regs(startDecoding(streamEnd)) {}

  [[gnu::always_inline]] int decodeBit(unsigned p) {
    std::uint64_t keep;
    decideInRegs<kLzcnt, kSelect>(regs, *end, p, keep);
    return static_cast<int>(keep + 1);
  }
};

// BitCoder's interface over the carry coder, for programs that code their decisions one by
// one: the same stream, the same endState with its end rule and the same reads, the
// decisions without a loop per shift. kLzcnt as for leadingZeros: true only in loops built by
// core::runModern. The end of the stream is a base, so that endState is the coder's own field.
template <class Sink = OutputFile, bool kLzcnt = false>
struct CarryBitCoder : StreamEnd {
  // Encoder.
  ByteQueue<Sink> queue{nullptr};
  CarryEncoder<kLzcnt, Sink> encoder;
  // Decoder: x1, the width, the code value's distance from x1 and the stream bits.
  std::uint32_t x1 = 0;
  std::uint32_t w = 0xffffffff;
  std::uint32_t d = 0;
  std::uint32_t avail = 0;
  std::uint64_t bits = 0;

  CarryBitCoder() : StreamEnd{nullptr} {}

  void initCompress(Sink& s) {
    queue = ByteQueue<Sink>{&s};
    encoder = CarryEncoder<kLzcnt, Sink>{};
  }

  void initDecompress(InputFile& i) {
    static_cast<StreamEnd&>(*this) = StreamEnd{&i};
    DecoderState start;
    for (int k = 0; k < 32; ++k) start.d = (start.d << 1) + takeBit(start, *this);
    x1 = start.x1, w = start.w, d = start.d, avail = start.avail, bits = start.bits;
  }

  [[gnu::always_inline]] void encodeBit(int y, unsigned p) {
    encoder.encode(static_cast<std::uint32_t>(y), p, queue);
  }

  [[gnu::always_inline]] int decodeBit(unsigned p) {
    std::uint32_t y = decodeDecision<kLzcnt>(x1, w, d, bits, avail, *this, p);
    return static_cast<int>(y);
  }

  void flush(unsigned p) { encoder.flush(p, queue); }

  // Bytes whose first bit the decoder has taken, past-end reads included (BitCoder's
  // fetchCount).
  std::uint32_t fetchCount() const { return fetchedBytes(*this, avail); }
};

// Whether the decoding loop selects a model's decisions rather than branching on them: a model
// whose decisions a branch predictor cannot foresee, and whose predictions lie in 0 to 4095 (the
// selecting decision has no split check), says so with kSelectDecisions = true.
template <class Model>
constexpr bool selectsDecisions() {
  if constexpr (requires { Model::kSelectDecisions; })
    return Model::kSelectDecisions;
  else
    return false;
}

// Decodes the closing decision that flush() wrote with prediction p, for a stream whose end is
// known from its contents: returns the stream's length in bytes when the bits that follow are
// flush()'s tail, 0 when they are not.
inline std::uint64_t closeStream(DecoderRegs& r, StreamEnd& end, unsigned p) {
  DecoderState s{static_cast<std::uint32_t>(r.x1), static_cast<std::uint32_t>(r.w), r.d, r.avail,
                 r.bits};
  decodeNearEnd(s, p, end);
  r = {s.x1, s.w, s.d, s.avail, s.bits};
  if (!closingDecision(end.lastX1, end.lastX2, s.y)) return 0;
  std::uint64_t length = tailLength(bitsTaken(end, end.shiftedHeld), end.shiftedX1, end.shiftedX);
  return length <= end.loaded ? length : 0;
}

template <class Model, bool kLzcnt, class Bar>
[[gnu::always_inline]] inline RunStatus decompressWithCarry(InputFile& in, OutputFile& out,
                                                            Model& shared, Bar* bar,
                                                            std::uint64_t* trailing) {
  Model model = shared;  // kept in registers, as in compressWithCarry
  StreamEnd end{&in};
  DecoderRegs coder = startDecoding(end);
  unsigned stopC0;
  for (;;) {
    unsigned c0 = 1;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      std::uint64_t keep;
      bool stop = decideInRegs<kLzcnt, selectsDecisions<Model>()>(coder, end, model.predict(), keep);
      auto y = static_cast<std::uint32_t>(keep + 1);
      // The model need not learn the decision on which the end rule stops the loop.
      if (stop) [[unlikely]] {
        stopC0 = 2 * c0 + y;
        goto stopped;
      }
      model.update(static_cast<int>(y));
      c0 = 2 * c0 + y;
    }
    auto b = static_cast<std::uint8_t>(c0 - 256);
    out.put(b);
    model.byteUpdate(b);
    if (bar != nullptr) bar->tick(fetchedBytes(end, coder.avail));
  }
stopped:
  return giveVerdict(end.endState, stopC0, endView(end), out, trailing);
}

// The loop built for LZCNT with BMI2 and plainly (core/cpu.hpp); decompressBytes picks one.
template <class Model, class Bar = ProgressBar>
RunStatus decompressModern(InputFile& in, OutputFile& out, Model& shared, Bar* bar,
                           std::uint64_t* trailing) {
  return runModern([&]<bool kLzcnt>() {
    return decompressWithCarry<Model, kLzcnt>(in, out, shared, bar, trailing);
  });
}

template <class Model, class Bar = ProgressBar>
RunStatus decompressPlain(InputFile& in, OutputFile& out, Model& shared, Bar* bar,
                          std::uint64_t* trailing) {
  return runPlain([&]<bool kLzcnt>() {
    return decompressWithCarry<Model, kLzcnt>(in, out, shared, bar, trailing);
  });
}

}  // namespace core
