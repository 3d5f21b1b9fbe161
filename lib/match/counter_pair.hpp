#pragma once
// The count pair of the match-model programs: how often a context saw a 0 and a 1, halved when
// one count reaches the top of its width. melstane uses 16-bit counts, melsvio and melsgar
// 8-bit ones.

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/counts.hpp"
#include "core/cpu.hpp"

#if QUERN_X86
#include <emmintrin.h>
#endif

namespace melstane {

// Every prediction of an 8-bit pair, indexed by count0 + 256 * count1, so that a prediction is
// one load. 128 KiB, computed by the compiler; the lookups fall mostly on the rows of small
// counts.
struct SmallPredictions {
  std::array<std::uint16_t, 65536> p;
  constexpr SmallPredictions() : p() {
    for (std::uint32_t w = 0; w < 65536; ++w)
      p[w] = static_cast<std::uint16_t>(core::countPrediction(w & 255, w >> 8));
  }
};
inline constexpr SmallPredictions kSmallPredictions{};

template <class Count, unsigned Limit>
struct CounterPair {
  // n[0] counts the zeros, n[1] the ones: the count of a bit is indexed by the bit, not chosen
  // by a branch on it. The bits of binary data are hard to predict, and a mispredicted branch
  // per learnt bit would cost more than the rest of the update.
  Count n[2];

  unsigned count0() const { return n[0]; }
  unsigned count1() const { return n[1]; }

  unsigned p() const {
    if constexpr (sizeof(Count) == 1) {
      return kSmallPredictions.p[n[0] | (n[1] << 8)];
    } else {
      return core::predictWideByDouble(n[0], n[1]);
    }
  }

  // The count of y grows by one; when it reaches the limit both counts are halved.
  void learn(int y) {
    Count& c = n[y];
    c = static_cast<Count>(c + 1);
    if (c == Limit) [[unlikely]]
      halve();
  }

  // Learning y k times in a row (k <= 3): the count can reach the limit at most once on the
  // way, so one addition and at most one halving give the same counts as k single steps.
  void learnTimes(int y, unsigned k) {
    Count& c = n[y];
    unsigned t = c + k;
    if (t >= Limit) [[unlikely]] {
      passLimit(y, t);
      return;
    }
    c = static_cast<Count>(t);
  }

  // Both counts halved, for a pair whose count has reached the limit.
  void halveNow() { halve(); }

 private:
  // Out of line, so that the rare halvings stay branches and the common path short.
  [[gnu::cold, gnu::noinline]] void halve() { core::halveBoth(n[0], n[1]); }
  [[gnu::cold, gnu::noinline]] void passLimit(int y, unsigned t) {
    n[y] = static_cast<Count>((Limit >> 1) + (t - Limit));
    n[1 - y] = static_cast<Count>(n[1 - y] >> 1);
  }
};

using CounterPair16 = CounterPair<std::uint16_t, 65535>;
using CounterPair8 = CounterPair<std::uint8_t, 255>;
static_assert(sizeof(CounterPair16) == 4 && sizeof(CounterPair8) == 2);

// The predictions of two neighbouring pairs (the children of a node) in one go: for 16-bit
// pairs both quotients come from one two-lane division.
template <class Pair>
inline void predictTwo(const Pair* pair, unsigned& p0, unsigned& p1) {
#if QUERN_X86
  if constexpr (std::is_same_v<Pair, CounterPair16>) {
    core::predictWideLanes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair)), p0, p1);
    return;
  }
#endif
  p0 = pair[0].p();
  p1 = pair[1].p();
}

// The same for two 16-bit pairs anywhere.
inline void predictApart(const CounterPair16* a, const CounterPair16* b, unsigned& pa,
                         unsigned& pb) {
#if QUERN_X86
  std::uint32_t wa, wb;
  std::memcpy(&wa, a, 4);
  std::memcpy(&wb, b, 4);
  core::predictWideLanes(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(wa)),
                                            _mm_cvtsi32_si128(static_cast<int>(wb))),
                         pa, pb);
#else
  pa = a->p();
  pb = b->p();
#endif
}

}  // namespace melstane
