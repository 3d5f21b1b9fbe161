#pragma once
// The carry coder's decoder for decoding loops that are compiled as one function. Its state is
// plain fields of an object whose address is never taken, so the compiler keeps them in
// registers; CarryBitCoder's fields live in memory (its near-end path takes their address), and
// every byte stored to a block or buffer, which may alias them, forces them out and back in.
// The end of the stream is a separate object, reached only on refills and near the end.

#include <cstdint>

#include "core/carry_coder.hpp"
#include "core/files.hpp"

namespace melstane {

// kSelect: the decoded bit is selected rather than branched on (see decodeBit).
template <bool kLzcnt, bool kSelect>
struct LocalDecoder {
  core::StreamEnd* end;
  std::uint32_t x1 = 0;
  std::uint32_t w = 0xffffffff;
  std::uint32_t d = 0;
  std::uint32_t avail = 0;
  std::uint64_t bits = 0;

  // Takes in the first 32 stream bits, as the bit coder's start does (no end check).
  explicit LocalDecoder(core::StreamEnd& streamEnd) : end(&streamEnd) {
    core::DecoderState start;
    for (int i = 0; i < 32; ++i) start.d = (start.d << 1) + core::takeBit(start, streamEnd);
    x1 = start.x1, w = start.w, d = start.d, avail = start.avail, bits = start.bits;
  }

  // The shared decoder's decision. With kSelect, the decoded bit is selected rather than
  // branched on: literal and match bits are close to random for a branch predictor, and in
  // melsvio's and melsgar's loops a mispredicted decision costs more than the longer chain of a
  // selected one (in melstane's it does not: measured). Every p comes from the count formula
  // and lies in 0 to 4095, and the width is at least 2^30 while bits are in the buffer, so the
  // split always lies inside the interval.
  [[gnu::always_inline]] int decodeBit(unsigned p) {
    if constexpr (!kSelect)
      return static_cast<int>(core::decodeDecision<kLzcnt>(x1, w, d, bits, avail, *end, p));
    if (avail < 32) [[unlikely]] {
      core::StreamBits filled = core::refill({bits, avail}, *end);
      bits = filled.bits;
      avail = filled.avail;
    }
    if (avail < 32) [[unlikely]]
      return nearEnd(p);
    std::uint32_t below = (w >> 12) * p;
    std::uint32_t y = d <= below ? 1 : 0;
    asm("" : "+r"(y));  // opaque from here on, so that the compiler selects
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
    return static_cast<int>(y);
  }

 private:
  // Shift by shift with the end check, for the last bits of the file.
  int nearEnd(unsigned p) {
    core::DecoderState s{x1, w, d, avail, bits};
    core::decodeNearEnd(s, p, *end);
    x1 = s.x1, w = s.w, d = s.d, avail = s.avail, bits = s.bits;
    return static_cast<int>(s.y);
  }
};

}  // namespace melstane
