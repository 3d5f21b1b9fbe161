#pragma once
// The common prediction from a pair of small counts, (4096 * one + 4096) / (zero + one + 2),
// with the division replaced by a multiplication with a rounded-up reciprocal. For numerators
// up to 2^20 and divisors up to 511 the product shifted by 40 is the exact quotient: the
// rounding error stays below 2^-20, less than the 1/511 gap to the next integer.

#include <array>
#include <cstdint>

namespace druna {

inline constexpr std::array<std::uint64_t, 512> kReciprocal = [] {
  std::array<std::uint64_t, 512> r{};
  for (std::uint64_t d = 1; d < r.size(); ++d) r[d] = (std::uint64_t{1} << 40) / d + 1;
  return r;
}();

// zero and one are at most 254 each.
inline unsigned predictFromCounts(unsigned zero, unsigned one) {
  std::uint64_t numerator = 4096 * one + 4096;
  return static_cast<unsigned>((numerator * kReciprocal[zero + one + 2]) >> 40);
}

}  // namespace druna
