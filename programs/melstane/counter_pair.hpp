#pragma once
// The count pair of the match-model programs: how often a context saw a 0 and a 1, halved when
// one count reaches the top of its width. melstane uses 16-bit counts, melsvio and melsgar
// 8-bit ones.

#include <array>
#include <cstdint>

namespace melstane {

// Probability (scaled by 4096) that the next bit is 1; a fresh pair gives 2048.
constexpr unsigned predictFromCounts(std::uint32_t count0, std::uint32_t count1) {
  return (4096 * count1 + 4096) / (count0 + count1 + 2);
}

// The same value without an integer division: the float quotient of the two exact operands
// (a numerator below 2^28 that is a multiple of 4096, a divisor below 2^18) is at most one
// above the true floor, which the product test then corrects. Checked against the formula for
// every pair of 16-bit counts below the limit.
inline unsigned predictLarge(std::uint32_t count0, std::uint32_t count1) {
  std::uint32_t num = 4096 * count1 + 4096;
  std::uint32_t den = count0 + count1 + 2;
  auto q = static_cast<std::uint32_t>(static_cast<float>(num) / static_cast<float>(den));
  return q * den > num ? q - 1 : q;
}

// For 8-bit pairs the divisor is at most 510 and the numerator below 2^20: multiplying by
// ceil(2^29 / divisor) and dropping 29 bits errs by less than 1/512 and gives the exact floor.
// The table of those factors (2 KiB) stays in the first-level cache.
struct SmallDivisors {
  std::array<std::uint32_t, 512> factor;
  constexpr SmallDivisors() : factor() {
    for (std::uint32_t d = 1; d < 512; ++d)
      factor[d] = static_cast<std::uint32_t>(((std::uint64_t{1} << 29) + d - 1) / d);
  }
};
inline constexpr SmallDivisors kSmallDivisors{};

inline unsigned predictSmall(std::uint32_t count0, std::uint32_t count1) {
  std::uint64_t num = (count1 + 1) << 12;
  return static_cast<unsigned>((num * kSmallDivisors.factor[count0 + count1 + 2]) >> 29);
}

template <class Count, unsigned Limit>
struct CounterPair {
  Count count0;
  Count count1;

  unsigned p() const {
    if constexpr (sizeof(Count) == 1) {
      return predictSmall(count0, count1);
    } else {
      return predictLarge(count0, count1);
    }
  }

  // Learning y k times in a row (k <= 3): the count can reach the limit at most once on the
  // way, so one addition and at most one halving give the same counts as k single steps.
  void learnTimes(int y, unsigned k) {
    Count& n = y ? count1 : count0;
    Count& other = y ? count0 : count1;
    unsigned t = n + k;
    if (t >= Limit) [[unlikely]] {
      t = (Limit >> 1) + (t - Limit);
      other = static_cast<Count>(other >> 1);
    }
    n = static_cast<Count>(t);
  }

  // The count of y grows by one; when it reaches the limit both counts are halved.
  void learn(int y) {
    Count& n = y ? count1 : count0;
    if (++n == Limit) {
      count0 = static_cast<Count>(count0 >> 1);
      count1 = static_cast<Count>(count1 >> 1);
    }
  }
};

using CounterPair16 = CounterPair<std::uint16_t, 65535>;
using CounterPair8 = CounterPair<std::uint8_t, 255>;
static_assert(sizeof(CounterPair16) == 4 && sizeof(CounterPair8) == 2);

}  // namespace melstane
