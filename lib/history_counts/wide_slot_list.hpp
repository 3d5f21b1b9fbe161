#pragma once
// HistoryModel::listSlots with eight lanes in 256-bit vectors, for processors that have them,
// placing the slots of a pooled table as it lists them: the page numbers of a step's eight slots
// are read at once while the slots are still in registers, instead of in a pass of their own.

#include <cstddef>
#include <cstdint>

#include "core/cpu.hpp"
#include "history_counts/history_model.hpp"

#if QUERN_X86
#include <immintrin.h>
#endif

namespace drunok {

// Whether listSlotsWide runs as built for AVX2.
inline bool wideVectors() { return core::haveAvx2(); }

// Puts the eight slots of a step of listSlotsWide, whose entries are at `index`, in their places
// in model's pool, handing out pages for the entries below n.
template <class Model, class V>
#if QUERN_X86
__attribute__((target("avx2")))
#endif
[[gnu::always_inline]] inline void placeStep(Model& model, V& slot, const V& index,
                                             std::uint32_t n) {
  constexpr unsigned kPageBits = Model::kPageBits;
  using Number = typename Model::Pages::Number;
  const Number* numbers = model.pages.numbers();
  V page = (slot & Model::kSlotMask) >> kPageBits;
  V number;
#if QUERN_X86
  number = reinterpret_cast<V>(_mm256_i32gather_epi32(reinterpret_cast<const int*>(numbers),
                                                      reinterpret_cast<__m256i>(page),
                                                      sizeof(Number)));
  if constexpr (sizeof(Number) == 2) number &= 0xffff;
#else
  for (unsigned l = 0; l < 8; ++l) number[l] = numbers[page[l]];
#endif
  // A page other than page 0 with number 0 has none yet.
  V missing = reinterpret_cast<V>((number == 0) & (page != 0) & (index < n));
#if QUERN_X86
  const bool any = !_mm256_testz_si256(reinterpret_cast<__m256i>(missing), reinterpret_cast<__m256i>(missing));
#else
  bool any = false;
  for (unsigned l = 0; l < 8; ++l) any |= missing[l] != 0;
#endif
  if (any) [[unlikely]]
    for (unsigned l = 0; l < 8; ++l)
      if (missing[l]) number[l] = model.pages.number(page[l]);
  slot = (slot & (~Model::kSlotMask | ((1u << kPageBits) - 1))) | (number << kPageBits);
}

// The list of model.listSlots followed by model.placeList: eight stretches of the chunk, each a
// multiple of 32 bits long, followed side by side, with the same steps per lane. Lanes past the
// end of a short chunk write entries up to the next multiple of 8 * 32 beyond it; those stay
// unplaced and hand out no page. The words are words[0 to wordCount), read as 0 past their end.
// Pages are handed out in the order the lanes reach them: the places differ from placeList's,
// the counts at them do not.
template <class Model>
#if QUERN_X86
__attribute__((target("avx2")))
#endif
void listSlotsWide(Model& model, std::uint32_t* list, std::uint32_t h, std::uint64_t from,
                   std::uint64_t n, const std::uint32_t* words, std::uint64_t wordCount) {
  using V = std::uint32_t __attribute__((vector_size(32)));
  using S = std::int32_t __attribute__((vector_size(32)));
  constexpr unsigned kBits = Model::kBits;
  constexpr std::uint32_t kTop = Model::kTop;
  std::uint64_t lane = ((n + 7) / 8 + 31) & ~std::uint64_t{31};
  std::uint64_t firstWord = from >> 5;
  std::uint64_t laneWords = lane >> 5;
  auto word = [words, wordCount](std::uint64_t i) { return i < wordCount ? words[i] : 0u; };
  std::uint32_t start[8] = {h};
  for (unsigned l = 1; l < 8; ++l) {
    std::uint32_t w = word(firstWord + l * laneWords - 1), g = 0;
    for (int j = 31; j >= 0; --j) g = (g >> 1) + (((w >> j) & 1) ? kTop : 0);
    start[l] = g;
  }
  V hv = {start[0], start[1], start[2], start[3], start[4], start[5], start[6], start[7]};
  const V laneStart = V{0, 1, 2, 3, 4, 5, 6, 7} * static_cast<std::uint32_t>(lane);
  for (std::uint64_t w = 0; w < laneWords; ++w) {
    V bits;
    for (unsigned l = 0; l < 8; ++l) bits[l] = word(firstWord + l * laneWords + w);
    std::uint32_t* at = list + w * 32;
    for (unsigned j = 0; j < 32; j += 8) {
      V r[8];
      for (unsigned s = 0; s < 8; ++s) {
        // As in Model::listSlots.
        V flip = hv & 1;
        V u = hv ^ (V{} - flip);
        V one = ((u << 5) & Model::kLineMask) | ((u >> (Model::kKeyBits - 5)) & 60) |
                (flip << 1) | (hv >> kBits);
        V isOne = reinterpret_cast<V>(reinterpret_cast<S>(bits) >> 31);
        V slot = (one ^ (~isOne & 3)) | (bits & 0x80000000u);
        hv = (hv >> 1) | ((bits >> (31 - kBits)) & kTop);
        bits <<= 1;
        if constexpr (Model::kPooled)
          placeStep(model, slot, laneStart + static_cast<std::uint32_t>(w * 32 + j + s),
                    static_cast<std::uint32_t>(n));
        r[s] = slot;
      }
      // Eight steps of eight lanes turned into eight steps of each lane.
#if QUERN_X86
      __m256i t[8], q[8];
      for (unsigned k = 0; k < 8; k += 2) {
        __m256i a = reinterpret_cast<__m256i&>(r[k]), b = reinterpret_cast<__m256i&>(r[k + 1]);
        t[k] = _mm256_unpacklo_epi32(a, b);
        t[k + 1] = _mm256_unpackhi_epi32(a, b);
      }
      for (unsigned k = 0; k < 8; k += 4) {
        q[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
        q[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
        q[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
        q[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
      }
      // q[k] holds steps 0 to 3 (or, from q[4] on, 4 to 7) of lanes k and k + 4.
      for (unsigned l = 0; l < 4; ++l) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + l * lane + j),
                            _mm256_permute2x128_si256(q[l], q[l + 4], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + (l + 4) * lane + j),
                            _mm256_permute2x128_si256(q[l], q[l + 4], 0x31));
      }
#else
      for (unsigned l = 0; l < 8; ++l)
        for (unsigned s = 0; s < 8; ++s) at[l * lane + j + s] = r[s][l];
#endif
    }
  }
}

}  // namespace drunok
