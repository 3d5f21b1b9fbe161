#pragma once
// The shift count of the carry coder's decisions, shared by its encoder and decoders.
//
// The encoder keeps the interval as its absolute low end and its width; the decoder keeps x1,
// the width and the code value's distance from x1, and takes the stream bits from a 64-bit
// buffer. The bit-by-bit coder's x1 is the low 32 bits of `low` with the top bit cleared; that
// top bit is set exactly while bits are pending. Pending bits go out as a 0 followed by 1s, and
// a 1 that settles them is a carry out of the low 32 bits, which turns them into a 1 followed
// by 0s.
//
// Shifts: each doubles the width w = x2 - x1 and adds one; one is due whenever w < 2^30 (the
// interval then lies in a half or in the middle half) and never when w >= 2^31. With j the
// leading zeros of w, the first j - 1 shifts are thus due and the j-th is due exactly when
// bits 30 of x1 and x2 differ after j - 1 shifts (0 and 1 in a half, 1 and 0 in the middle half;
// in the two cases that stop they agree), that is when bits 31 differ after j. With j = 0 they
// always differ, and no shift is due.

#include <cstdint>

#include "core/cpu.hpp"

namespace core {

// The shift count of a decision from the new interval: with j the leading zeros of its width,
// j when bits 31 - j of x1 and x2 = x1 + width differ and j - 1 when they agree (whether the
// j-th shift falls into a half or the middle half, or stops). For j <= 24, so that the 33-bit sum
// needs no care.
[[gnu::always_inline]] inline std::uint32_t shiftCount(std::uint32_t j, std::uint64_t x1,
                                                       std::uint64_t x2) {
  std::uint64_t differ = x1 ^ x2;
#if QUERN_X86
  std::uint32_t k = j;
  asm("bt %[at], %[differ]\n\t"
      "adc $-1, %[k]"
      : [k] "+r"(k)
      : [at] "r"(std::uint64_t{j ^ 31}), [differ] "r"(differ)
      : "cc");
  return k;
#else
  return j - 1 + static_cast<std::uint32_t>((differ >> (31 - j)) & 1);
#endif
}

}  // namespace core
