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
// take in, as core::decodeDecision computes it. A probability from the model lies in 0 to 4095
// and the width is at least 2^30 here, so the split always lies inside the interval.
template <bool kLzcnt>
[[gnu::always_inline]] inline std::uint32_t decideInBuffer(std::uint32_t& x1, std::uint32_t& w,
                                                           std::uint32_t& d,
                                                           std::uint64_t& bits,
                                                           std::uint32_t& avail, unsigned p) {
  std::uint32_t below = (w >> 12) * p;
  std::uint32_t y = d <= below ? 1 : 0;
  // Opaque from here on, so that the compiler selects rather than branches on it.
  asm("" : "+r"(y));
  std::uint32_t up = below + 1;
  std::uint32_t keep = y - 1;  // all ones for a 0
  x1 += up & keep;
  d -= up & keep;
  w = below + ((w - up - below) & keep);
  std::uint32_t j = core::leadingZeros<kLzcnt>(w);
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
