#pragma once
// The count pairs of the models: the prediction from a pair of counts, its division-free forms,
// and the rules by which a pair learns a decision and is halved. Every form takes the count of
// zeros first.

#include <array>
#include <cstdint>

#include "core/cpu.hpp"

#if QUERN_X86
#include <emmintrin.h>
#endif

namespace core {

// The probability of a 1, scaled by 4096, from n0 zeros and n1 ones counted in a context:
// (4096 * n1 + 4096) / (n0 + n1 + 2), rounded down. A fresh pair gives 2048.
constexpr unsigned countPrediction(std::uint32_t n0, std::uint32_t n1) {
  return (4096 * n1 + 4096) / (n0 + n1 + 2);
}

// ceil(2^29 / d) for the denominators of counts up to 255 (d <= 512).
inline constexpr auto kSmallReciprocals = [] {
  std::array<std::uint64_t, 513> r{};
  for (std::uint64_t d = 1; d < r.size(); ++d) r[d] = ((std::uint64_t{1} << 29) + d - 1) / d;
  return r;
}();

// countPrediction for counts up to 255, without a division: (n1 + 1) * ceil(2^29 / d) >> 17 errs
// above (n1 + 1) * 4096 / d by less than (n1 + 1) / 2^17 <= 1/512 <= 1/d, too little to reach
// the next integer. reciprocals: kSmallReciprocals or a copy of it.
inline unsigned predictSmallBySum(unsigned n1, unsigned sum,
                                  const std::uint64_t* reciprocals = kSmallReciprocals.data()) {
  return static_cast<unsigned>(((n1 + 1) * reciprocals[sum + 2]) >> 17);
}

// The same from the two counts; BySum for a caller that holds them by the coded bit and has
// their sum at hand.
inline unsigned predictSmall(unsigned n0, unsigned n1) { return predictSmallBySum(n1, n0 + n1); }

// countPrediction for 16-bit counts, in two forms without an integer division; which is faster
// depends on the loop (the end-flag programs take the first, the match programs the second).
//
// By a table of 45-bit reciprocals of the denominators (1 MiB): with a = n1 + 1 <= 65536 and
// d <= 131072, the reciprocal's rounding adds less than a / 2^33 <= 2^-17 <= 1/d to a * 4096 / d,
// too little to reach the next integer.
inline constexpr std::uint32_t kMaxWideDenominator = 65535 + 65535 + 2;
inline constexpr auto kWideReciprocals = [] {
  std::array<std::uint64_t, kMaxWideDenominator + 1> r{};
  for (std::uint64_t d = 2; d <= kMaxWideDenominator; ++d)
    r[d] = ((std::uint64_t{1} << 45) + d - 1) / d;
  return r;
}();

inline unsigned predictWide(std::uint32_t n0, std::uint32_t n1) {
  std::uint64_t a = n1 + 1;
  return static_cast<unsigned>((a * kWideReciprocals[n0 + n1 + 2]) >> 33);
}

// By a division of doubles. Both operands are exact in a double (the numerator is below 2^29,
// the divisor below 2^18) and the quotient is below 4097, so the correctly rounded quotient errs
// by less than 4097 * 2^-53 < 2^-40. When the true quotient is not an integer it lies at least
// 1 / divisor > 2^-18 below the next one, so truncating the rounded quotient gives the exact
// floor.
inline unsigned predictWideByDouble(std::uint32_t n0, std::uint32_t n1) {
  std::uint32_t num = 4096 * n1 + 4096;
  std::uint32_t den = n0 + n1 + 2;
  return static_cast<unsigned>(static_cast<double>(num) / static_cast<double>(den));
}

#if QUERN_X86
// predictWideByDouble for two pairs whose 16-bit counts stand in the low four 16-bit lanes
// (zeros and ones of the first, then of the second), from one two-lane division.
inline void predictWideLanes(__m128i pairs, unsigned& p0, unsigned& p1) {
  __m128i counts = _mm_unpacklo_epi16(pairs, _mm_setzero_si128());  // a0 a1 b0 b1
  __m128i zeros = _mm_shuffle_epi32(counts, _MM_SHUFFLE(2, 2, 2, 0));  // a0 b0
  __m128i ones = _mm_shuffle_epi32(counts, _MM_SHUFFLE(3, 3, 3, 1));   // a1 b1
  __m128i num = _mm_slli_epi32(_mm_add_epi32(ones, _mm_set1_epi32(1)), 12);
  __m128i den = _mm_add_epi32(_mm_add_epi32(zeros, ones), _mm_set1_epi32(2));
  __m128i q = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(num), _mm_cvtepi32_pd(den)));
  p0 = static_cast<unsigned>(_mm_cvtsi128_si32(q));
  p1 = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_shuffle_epi32(q, _MM_SHUFFLE(1, 1, 1, 1))));
}
#endif

// The halving of a pair: both counts, each held on its own, or packed side by side in one word
// (the zeros in the low kWidth bits).
template <class Count>
inline void halveBoth(Count& n0, Count& n1) {
  n0 = static_cast<Count>(n0 >> 1);
  n1 = static_cast<Count>(n1 >> 1);
}

template <unsigned kWidth, class Word>
constexpr Word halvePacked(Word pair) {
  constexpr Word kHalf = (Word{1} << (kWidth - 1)) - 1;
  return static_cast<Word>((pair >> 1) & (kHalf | kHalf << kWidth));
}

// A pair learning one more decision y under the rule of the count models: the count of y grows
// by one, and when it reaches kLimit (the top of its width) both counts are halved. kSelect:
// both counts are worked out without a branch on y, for loops that select on the coded bit
// rather than branch on it (a branch here would miss as often as the bits are unforeseeable);
// otherwise the count of y is picked by a branch, which a loop that branches on y anyway merges
// with its own.
template <std::uint32_t kLimit, bool kSelect, class Count>
inline void learnHalvingAtLimit(Count& n0, Count& n1, int y) {
  if constexpr (kSelect) {
    auto one = static_cast<std::uint32_t>(y);
    std::uint32_t a = n0 + (one ^ 1), b = n1 + one;
    if (a >= kLimit || b >= kLimit) [[unlikely]]
      halveBoth(a, b);
    n0 = static_cast<Count>(a);
    n1 = static_cast<Count>(b);
  } else {
    Count& n = y ? n1 : n0;
    n = static_cast<Count>(n + 1);
    if (n == kLimit) halveBoth(n0, n1);
  }
}

// The rule of the bit-history models with 8-bit counts: the count of the coded bit rises by 8;
// past a limit it and the other count are halved.
enum class CountRule {
  HalveOld,     // if old + 8 > 254: this count = old / 2 and the other is halved
  HalveRaised,  // if old + 8 > 247: this count = (old + 8) / 2 and the other is halved
};

struct RaisedCount {
  unsigned count;   // the coded bit's new count
  bool halveOther;  // whether the other count is halved
};

template <CountRule Rule>
constexpr RaisedCount raiseCount(unsigned old) {
  bool halve = Rule == CountRule::HalveOld ? old + 8 > 254 : old + 8 > 247;
  unsigned next = !halve ? old + 8 : Rule == CountRule::HalveOld ? old >> 1 : (old + 8) >> 1;
  return {next, halve};
}

}  // namespace core
