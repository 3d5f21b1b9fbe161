#pragma once
// The count prediction (4096 * count1 + 4096) / (count0 + count1 + 2) for 16-bit counts,
// without a division: the quotient is taken from a multiply by a 45-bit reciprocal of the
// denominator. With a = count1 + 1 <= 65536 and d <= 131072, the reciprocal's rounding adds
// less than a / 2^33 <= 2^-17 <= 1/d to a * 4096 / d, too little to reach the next integer,
// so the result equals the integer division exactly.

#include <array>
#include <cstdint>

namespace tarvena {

inline constexpr std::uint32_t kMaxDenominator = 65535 + 65535 + 2;

inline constexpr auto kReciprocals = [] {
  std::array<std::uint64_t, kMaxDenominator + 1> r{};
  for (std::uint64_t d = 2; d <= kMaxDenominator; ++d) r[d] = ((std::uint64_t{1} << 45) + d - 1) / d;
  return r;
}();

inline unsigned predictCounts16(std::uint32_t count0, std::uint32_t count1) {
  std::uint64_t a = count1 + 1;
  return static_cast<unsigned>((a * kReciprocals[count0 + count1 + 2]) >> 33);
}

}  // namespace tarvena
