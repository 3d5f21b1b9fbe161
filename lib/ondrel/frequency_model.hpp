#pragma once
// Adaptive order-2 frequency model: one table of 256 byte counts and an end-of-file count for
// every pair of preceding bytes. Each context keeps its symbol indices ordered by falling count
// through a byte <-> index permutation, so frequent bytes have small indices: the coder's search
// and the update below both cost time in proportion to the index.

#include <utility>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/tables.hpp"
#include "ondrel/multi_symbol_coder.hpp"

#include "core/cpu.hpp"

#if QUERN_X86
#include <emmintrin.h>
#endif

namespace ondrel {

// The tables of one context, by symbol index i (0..257) or byte c:
//   freq(i): the count of index i, at least 1 and never rising with i; freq(0) = 0.
//   cumFreq(i) = freq(i + 1) + ... + freq(257); cumFreq(0) is the total, cumFreq(257) = 0.
//   indexToChar(i): the byte of index i (1..256); charToIndex(c): the index of byte c.
// The start state has every count 1 and byte c at index c + 1.
//
// Storage is arranged so that all-zero memory is the start state: each entry is kept as its
// difference from its start value. The tables come zero-filled from the system, so a context
// needs no work before its first use. freq is not
// stored (it is the difference of two neighbouring sums). The tables share one array of 4-byte
// entries, so that the sums and the bytes of the sixteen most frequent indices lie in one cache
// line, and a byte's index lies next to the place where it starts. 1088 bytes per context (the
// array padded to whole lines), 71 MB for all contexts.
struct ContextModel {
  struct Entry {
    std::uint16_t cumExcess;  // cumFreq(i) - (257 - i)
    std::uint8_t charShift;   // indexToChar(i) - (i - 1), modulo 256
    std::uint8_t indexShift;  // charToIndex(c) - (c + 1) for c = i, modulo 256
  };
  static constexpr int kEntries = 264;  // 258..263 are room for the eight-wide scans
  alignas(64) Entry entry[kEntries];

  std::uint16_t cumFreq(int i) const {
    return static_cast<std::uint16_t>(entry[i].cumExcess + 257 - i);
  }
  // For i = 0 both sums are the total, which gives the sentinel 0 without a branch.
  std::uint16_t freq(int i) const {
    return static_cast<std::uint16_t>(cumFreq(std::max(i - 1, 0)) - cumFreq(i));
  }
  std::uint8_t indexToChar(int i) const {
    return static_cast<std::uint8_t>(entry[i].charShift + i - 1);
  }
  int charToIndex(int c) const { return static_cast<std::uint8_t>(entry[c].indexShift + c) + 1; }

  void setCumFreq(int i, std::uint32_t sum) {
    entry[i].cumExcess = static_cast<std::uint16_t>(sum - 257 + i);
  }
  void setIndexToChar(int i, std::uint8_t c) {
    entry[i].charShift = static_cast<std::uint8_t>(c - i + 1);
  }
  void setCharToIndex(int c, int i) { entry[c].indexShift = static_cast<std::uint8_t>(i - c - 1); }

  // The coder's search: the first index whose cumFreq is at most (x - 1) / range, for
  // x <= range * cumFreq(0) and range <= 65536; it is one of 1..257.
  inline int firstCumAtMost(std::uint32_t x, std::uint32_t range) const;
  // The lowest index from 1 up whose count equals that of index s.
  inline int firstWithCountOf(int s) const;
  // Adds 1 to cumFreq(0) .. cumFreq(n - 1).
  inline void raiseSumsBelow(int n);
};

inline constexpr std::size_t kContexts = 65536;

#if QUERN_X86
// Counts and sums never exceed 16383, so signed 16-bit comparisons are exact.
namespace detail {
inline __m128i laneNumbers() { return _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7); }
// cumFreq of the indices 8g .. 8g + 7.
inline __m128i loadSums(const ContextModel& m, int g) {
  const __m128i* p = reinterpret_cast<const __m128i*>(&m.entry[8 * g]);
  const __m128i low16 = _mm_set1_epi32(0xffff);
  __m128i excess = _mm_packs_epi32(_mm_and_si128(_mm_load_si128(p), low16),
                                   _mm_and_si128(_mm_load_si128(p + 1), low16));
  return _mm_add_epi16(
      excess, _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(257 - 8 * g)), laneNumbers()));
}
// Two bits per lane, set where the lane's entry is at most the limit.
inline unsigned atMost(__m128i entries, __m128i limit) {
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi16(entries, limit))) & 0xffff;
}
}  // namespace detail

int ContextModel::firstCumAtMost(std::uint32_t x, std::uint32_t range) const {
  // cumFreq(i) <= (x - 1) / range is cumFreq(i) * range < x. The indices of the first group are
  // tested that way, without a division: 16-bit halves of the products against those of x.
  if (range < 65536) {
    const __m128i sums = detail::loadSums(*this, 0);
    const __m128i r = _mm_set1_epi16(static_cast<short>(range));
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i high = _mm_mulhi_epu16(sums, r);  // below 2^14: compared signed
    const __m128i low = _mm_xor_si128(_mm_mullo_epi16(sums, r), flip);
    const __m128i xHigh = _mm_set1_epi16(static_cast<short>(x >> 16));
    const __m128i xLow = _mm_xor_si128(_mm_set1_epi16(static_cast<short>(x & 0xffff)), flip);
    const __m128i below =
        _mm_or_si128(_mm_cmpgt_epi16(xHigh, high),
                     _mm_and_si128(_mm_cmpeq_epi16(xHigh, high), _mm_cmpgt_epi16(xLow, low)));
    if (unsigned hit = static_cast<unsigned>(_mm_movemask_epi8(below)))
      return __builtin_ctz(hit) >> 1;
  }
  const std::uint32_t target = (x - 1) / range;
  const __m128i limit = _mm_set1_epi16(static_cast<short>(target));
  // Every count is at least 1, so cumFreq(i) >= 257 - i: no index below 257 - target qualifies.
  // Symbols never seen in a context sit in a tail of counts 1, where this bound is the answer.
  for (int g = std::max(257 - static_cast<int>(target), 0) >> 3;; ++g) {
    if (unsigned hit = detail::atMost(detail::loadSums(*this, g), limit))
      return 8 * g + (__builtin_ctz(hit) >> 1);
  }
}

int ContextModel::firstWithCountOf(int s) const {
  const std::uint16_t count = freq(s);
  if (freq(s - 1) != count) return s;
  // Counts fall with the index, so the first count at most freq(s) is the first equal one.
  const __m128i limit = _mm_set1_epi16(static_cast<short>(count));
  std::uint16_t before = 0;  // cumFreq of the index before the group; lane 0 of group 0 is skipped
  unsigned lanes = 0xfffc;
  for (int g = 0;; ++g, lanes = 0xffff) {
    __m128i sums = detail::loadSums(*this, g);
    __m128i previous = _mm_insert_epi16(_mm_slli_si128(sums, 2), before, 0);
    __m128i counts = _mm_sub_epi16(previous, sums);
    if (unsigned hit = detail::atMost(counts, limit) & lanes)
      return 8 * g + (__builtin_ctz(hit) >> 1);
    before = static_cast<std::uint16_t>(_mm_extract_epi16(sums, 7));
  }
}

void ContextModel::raiseSumsBelow(int n) {
  // Eight entries at a time; the first eight unconditionally, as n is rarely larger.
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  int i = 0;
  do {
    __m128i* p = reinterpret_cast<__m128i*>(&entry[i]);
    // -1 in the entries below n: subtracting it adds one to their sums, which never carry into
    // the bytes above them.
    __m128i below = _mm_set1_epi32(n - i);
    _mm_store_si128(p, _mm_sub_epi32(_mm_load_si128(p), _mm_cmplt_epi32(lane, below)));
    below = _mm_sub_epi32(below, _mm_set1_epi32(4));
    _mm_store_si128(p + 1, _mm_sub_epi32(_mm_load_si128(p + 1), _mm_cmplt_epi32(lane, below)));
    i += 8;
  } while (i < n);
}
#else
int ContextModel::firstCumAtMost(std::uint32_t x, std::uint32_t range) const {
  const std::uint32_t target = (x - 1) / range;
  int i = std::max(257 - static_cast<int>(target), 0);
  while (cumFreq(i) > target) ++i;
  return i;
}

int ContextModel::firstWithCountOf(int s) const {
  const std::uint16_t count = freq(s);
  int i = s;
  while (freq(i - 1) == count) --i;
  return i;
}

void ContextModel::raiseSumsBelow(int n) {
  for (int i = 0; i < n; ++i) ++entry[i].cumExcess;
}
#endif

// Halves every count, rounding up so that no count drops to 0, and rebuilds the sums.
inline void halveCounts(ContextModel& m) {
  std::uint16_t counts[258];
  for (int i = 0; i <= 257; ++i) counts[i] = m.freq(i);
  std::uint32_t sum = 0;
  for (int i = 257; i >= 0; --i) {
    m.setCumFreq(i, sum);
    sum += (counts[i] + 1u) / 2;
  }
}

// Learns that the byte of index s (1..256) occurred: its count rises by one. The byte first moves
// to the lowest index that has the same count, so the counts stay in falling order; raising the
// count of index i means raising the sums of the indices below it.
inline void updateModel(ContextModel& m, int s) {
  if (m.cumFreq(0) == MaxFrequency) halveCounts(m);
  const int i = m.firstWithCountOf(s);
  if (i < s) {
    const std::uint8_t a = m.indexToChar(i);
    const std::uint8_t b = m.indexToChar(s);
    m.setIndexToChar(i, b);
    m.setIndexToChar(s, a);
    m.setCharToIndex(a, s);
    m.setCharToIndex(b, i);
  }
  m.raiseSumsBelow(i);
}

struct FrequencyModel {
  // The tables of the contexts in the order they first occur: the pool is filled from its start,
  // whatever contexts the data reach.
  using Pool = core::RowPool<ContextModel, 1, kContexts, 64>;  // 68 KiB at a time
  Pool contexts;
  std::uint16_t context = 0;  // (byte before last) * 256 + last byte
  ContextModel* model = nullptr;  // the tables of context

  // Zero-filled tables are every context in its start state: nothing to set up here.
  void startModel() {
    contexts = Pool("context frequency tables");
    context = 0;
    model = contexts.take(0);
  }

  ContextModel& current() { return *model; }

  static std::uint16_t following(std::uint16_t ctx, std::uint8_t c) {
    return static_cast<std::uint16_t>((ctx << 8) | c);
  }
  void nextByte(std::uint8_t c) {
    context = following(context, c);
    model = contexts.take(context);
  }

  // Asks for the line that every symbol of a context reads first (its total and the most
  // frequent indices); the tables are far larger than any cache.
  void prefetch(std::uint16_t ctx) const { __builtin_prefetch(&contexts.peek(ctx)->entry[0]); }
};

}  // namespace ondrel
