#pragma once
// melsdra's decompressing byte loop: the shared carry decoder's stream and end rule, with the
// decision computed without a branch. The decoded bits are close to random for a branch
// predictor, and a mispredicted decision costs more than the longer chain of a selected one;
// the model's look-ahead (melsdra_model.hpp) keeps that chain short.
//
// The end rule can fire only on the shift-by-shift path near the end of the file (the start
// raises endState to at most 4 and runs no check), so endState is tested only there.

#include <cstdint>

#include "core/carry_coder.hpp"
#include "core/files.hpp"
#include "core/shell.hpp"
#include "programs/melsdra/melsdra_model.hpp"

namespace melsdra {

// One decision with all its shifts while the bit buffer holds the 32 bits that a decision may
// take in; the same results as core::decodeDecision, on a shorter chain from one width to the
// next. The model's probabilities lie in 1 to 4095 and the width is at least 2^30 here, so the
// split lies inside the interval and neither part is empty: fewer than 32 shifts follow.
//
// The decision selects the new bounds with conditional moves on the comparison itself. The
// shifts: with j the leading zeros of the new width w, j - 1 are due, and the j-th exactly when
// bits 31 - j of the new x1 and x1 + w differ (those are the bits 31 that the core's test
// compares after j shifts), so one bit test adds it.
template <bool kLzcnt>
[[gnu::always_inline]] inline std::uint32_t decideInBuffer(std::uint32_t& x1, std::uint32_t& w,
                                                           std::uint32_t& d,
                                                           std::uint64_t& bits,
                                                           std::uint32_t& avail, unsigned p) {
  std::uint32_t below = (w >> 12) * p;
  std::uint32_t up = below + 1;
  // The bounds after a 0, replaced by those after a 1 when d <= below.
  std::uint32_t width = w - up, low = x1 + up, distance = d - up;
  std::uint32_t y = 0;
  asm("cmp %[below], %[d]\n\t"
      "setbe %b[y]\n\t"
      "cmovbe %[below], %[width]\n\t"
      "cmovbe %[x1], %[low]\n\t"
      "cmovbe %[d], %[distance]"
      : [y] "+q"(y), [width] "+r"(width), [low] "+r"(low), [distance] "+r"(distance)
      : [below] "r"(below), [d] "r"(d), [x1] "r"(x1)
      : "cc");
  std::uint32_t j = core::leadingZeros<kLzcnt>(width);
  std::uint32_t differ = low ^ (low + width);
  std::uint32_t k = j - 1;
  asm("bt %[at], %[differ]\n\t"
      "adc $0, %[k]"
      : [k] "+r"(k)
      : [at] "r"(j ^ 31), [differ] "r"(differ)
      : "cc");
  x1 = (low << k) & 0x7fffffff;
  w = ((width + 1) << k) - 1;
  d = (distance << k) | static_cast<std::uint32_t>(bits >> 1 >> (k ^ 63));
  bits <<= k;
  avail -= k;
  return y;
}

template <bool kLzcnt>
[[gnu::always_inline]] inline core::RunStatus decodeStream(core::InputFile& in,
                                                           core::OutputFile& out,
                                                           BitStateModel& shared) {
  BitStateModel model = shared;  // in registers: the output's byte stores cannot reach it
  core::StreamEnd end{&in};
  core::DecoderState start;
  for (int i = 0; i < 32; ++i) start.d = (start.d << 1) + core::takeBit(start, end);
  std::uint32_t x1 = start.x1, w = start.w, d = start.d, avail = start.avail;
  std::uint64_t bits = start.bits;
  for (;;) {
    unsigned c0 = 1;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      unsigned p = model.predict();
      if (avail < 32) [[unlikely]] {
        core::StreamBits filled = core::refill({bits, avail}, end);
        bits = filled.bits;
        avail = filled.avail;
      }
      std::uint32_t y;
      if (avail >= 32) [[likely]] {
        y = decideInBuffer<kLzcnt>(x1, w, d, bits, avail, p);
        model.update(y);
        c0 = 2 * c0 + y;
      } else {
        core::DecoderState s{x1, w, d, avail, bits};
        core::decodeNearEnd(s, p, end);
        x1 = s.x1, w = s.w, d = s.d, avail = s.avail, bits = s.bits, y = s.y;
        model.update(y);
        c0 = 2 * c0 + y;
        if (end.endState > 5) return core::giveVerdict(end.endState, c0, out);
      }
    }
    out.put(static_cast<std::uint8_t>(c0 - 256));
  }
}

// Built for LZCNT with BMI2 and plainly, chosen at run time as the shared loops are.
[[gnu::target("lzcnt,bmi2"), gnu::noinline]] inline core::RunStatus decodeModern(
    core::InputFile& in, core::OutputFile& out, BitStateModel& model) {
  return decodeStream<true>(in, out, model);
}

[[gnu::noinline]] inline core::RunStatus decodePlain(core::InputFile& in, core::OutputFile& out,
                                                     BitStateModel& model) {
  return decodeStream<false>(in, out, model);
}

inline core::RunStatus decode(core::InputFile& in, core::OutputFile& out,
                              BitStateModel& model) {
  if (core::haveLzcntAndBmi2()) return decodeModern(in, out, model);
  return decodePlain(in, out, model);
}

}  // namespace melsdra
