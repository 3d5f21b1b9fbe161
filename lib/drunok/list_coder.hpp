#pragma once
// drunok's compressing loop: a run of bits known in advance, coded from the slot lists of a
// steady history model (HistoryModel::listSlots) with the coder's bounds in local variables.
// The loop is bound by the number of instructions per bit, so it keeps the bounds as x1 and x2
// (the settled-byte test is then one exclusive or), picks with conditional moves on the sign of
// the list entry (the coded bit) and writes the settled bytes to a buffer of its own.

#include <cstddef>
#include <cstdint>

#include "coders/byte_coder.hpp"
#include "core/files.hpp"
#include "history_counts/history_model.hpp"
#include "core/counts.hpp"
#include "core/cpu.hpp"

namespace drunok {

// The tables the loop reads, side by side so that one register addresses them all.
struct ListCodingTables {
  std::uint64_t reciprocal[513];
  std::uint8_t raised[256];
  std::uint8_t otherShift[256];
};

template <CountRule Rule>
inline constexpr ListCodingTables kListCodingTables = [] {
  ListCodingTables t{};
  for (unsigned d = 0; d < 513; ++d) t.reciprocal[d] = core::kSmallReciprocals[d];
  for (unsigned v = 0; v < 256; ++v) {
    t.raised[v] = kCountStep<Rule>.raised[v];
    t.otherShift[v] = kCountStep<Rule>.otherShift[v];
  }
  return t;
}();

// Codes the n bits of list (entries of listSlots: the slot of the coded bit's count, the bit in
// bit 31) with the counts of table t, from the bounds x1 and x2 of a settle-all coder, and
// returns the end of the settled bytes written from out on (at most four per bit). The entries
// Ahead places past the end are read for fetching only.
//
// The split needs no check here: the counts never exceed 255, so a probability is at most
// 4096 * 256 / 257 < 4081, and (range >> 12) * p stays below the range.
template <class Model, unsigned Ahead>
std::uint8_t* encodeListed(std::uint8_t* t, const std::uint32_t* list, std::size_t n,
                           std::uint32_t& x1State, std::uint32_t& x2State, std::uint8_t* out) {
  const ListCodingTables* tables = &kListCodingTables<Model::kRule>;
  std::uint32_t x1 = x1State, x2 = x2State;
  for (const std::uint32_t* end = list + n; list != end; ++list) {
    __builtin_prefetch(t + (list[Ahead] & Model::kSlotMask), 1);
    std::uint32_t entry = *list;
    std::uint32_t hit = entry & Model::kSlotMask;
    // The counts of the coded bit and of the other one; the count of a 1 is the first if the
    // coded bit is a 1.
    std::uint32_t v = t[hit], o = t[hit ^ 3];
    std::uint32_t n1 = o;
#if QUERN_X86
    asm("test %[entry], %[entry]\n\t"
        "cmovs %[v], %[n1]"
        : [n1] "+r"(n1)
        : [entry] "r"(entry), [v] "r"(v)
        : "cc");
#else
    if (static_cast<std::int32_t>(entry) < 0) n1 = v;
#endif
    std::uint32_t p = core::predictSmallBySum(n1, v + o, tables->reciprocal);
    t[hit ^ 3] = static_cast<std::uint8_t>(o >> tables->otherShift[v]);
    t[hit] = tables->raised[v];

    std::uint32_t xmid = x1 + ((x2 - x1) >> 12) * p;
    std::uint32_t above = xmid + 1;
#if QUERN_X86
    asm("test %[entry], %[entry]\n\t"
        "cmovs %[xmid], %[x2]\n\t"
        "cmovns %[above], %[x1]"
        : [x1] "+r"(x1), [x2] "+r"(x2)
        : [entry] "r"(entry), [xmid] "r"(xmid), [above] "r"(above)
        : "cc");
#else
    if (static_cast<std::int32_t>(entry) < 0)
      x2 = xmid;
    else
      x1 = above;
#endif
    while (((x1 ^ x2) & 0xff000000) == 0) {
      *out++ = static_cast<std::uint8_t>(x2 >> 24);
      x1 <<= 8;
      x2 = (x2 << 8) | 255;
    }
  }
  x1State = x1;
  x2State = x2;
  return out;
}

#if QUERN_X86
#include <immintrin.h>
#endif

// Model::listSlots with eight lanes in 256-bit vectors, for processors that have them: eight
// stretches of the chunk, each a multiple of 32 bits long, followed side by side, with the same
// steps per lane. Lanes past the end of a short chunk write entries up to the next multiple of
// 8 * 32 beyond it. The words are words[0 to wordCount), read as 0 past their end.
template <class Model>
#if QUERN_X86
__attribute__((target("avx2")))
#endif
void listSlotsWide(std::uint32_t* list, std::uint32_t h,
                                                   std::uint64_t from, std::uint64_t n,
                                                   const std::uint32_t* words,
                                                   std::uint64_t wordCount) {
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

// Whether listSlotsWide runs as built for AVX2.
inline bool wideVectors() { return core::haveAvx2(); }

// Steady coding of a run of bits known in advance, packed most significant first in 32-bit
// words (count bits; nothing past the last word that holds one of them is read). The run is
// cut into chunks; in each, the slots of all its bits are listed first, four bits at a time in
// vector registers, then coded by encodeListed, each fetching the counts of the bit Ahead
// places further on, and the chunk's settled bytes are written out.
// The slots of a chunk, with room for the entries read ahead, and the chunk's settled bytes;
// one set per run. The lanes of a short chunk write no further than the chunk length, a
// multiple of 8 * 32.
template <class Model>
struct ListBuffers {
  core::Table<std::uint32_t> list =
      core::zeroTable<std::uint32_t>(Model::kRunChunk + Model::kRunAhead, "slot list");
  core::Table<std::uint8_t> settled = core::zeroTable<std::uint8_t>(4 * Model::kRunChunk, "settled bytes");
};

template <unsigned Ahead, class Model, class Coder>
void codeRunListed(Model& model, Coder& coder, ListBuffers<Model>& buffers, std::uint64_t count,
                   const std::uint32_t* words) {
  static_assert(Ahead > 0 && Ahead <= Model::kRunAhead);
  static_assert(Coder::kSettleAll, "encodeListed settles every agreeing byte");
  if (count == 0) return;
  std::uint64_t wordCount = (count + 31) / 32;
  auto word = [&](std::uint64_t i) { return i < wordCount ? words[i] : 0u; };
  static_assert(Model::kRunChunk % (8 * 32) == 0);
  std::uint32_t* const list = buffers.list;
  std::uint8_t* const settled = buffers.settled;
  bool wide = wideVectors();
  std::uint32_t h = model.history1;
  for (std::uint64_t from = 0; from < count; from += Model::kRunChunk) {
    std::uint64_t n = count - from < Model::kRunChunk ? count - from : Model::kRunChunk;
    if (wide)
      listSlotsWide<Model>(list, h, from, n, words, wordCount);
    else
      Model::listSlots(list, h, from, n, word);
    for (unsigned k = 0; k < Ahead && k < n; ++k)
      __builtin_prefetch(model.table + (list[k] & Model::kSlotMask), 1);
    std::uint8_t* end = encodeListed<Model, Ahead>(model.table, list, n, coder.x1, coder.x2, settled);
    coder.out->write(settled, static_cast<std::size_t>(end - settled));
    h = Model::historyAfter(h, from + n, word);
  }
  model.history1 = h;
  model.slot1 = Model::slotOf(h);
  model.leaveSteady();
}

}  // namespace drunok
