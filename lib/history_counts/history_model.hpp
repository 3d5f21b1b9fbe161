#pragma once
// Bit-history model: one table of 8-bit counts addressed by the most recently coded bits.
// history1 holds the last B + 1 coded bits (the newest at bit B) and history0 their complement,
// so T[history1] counts how often a 1 followed that history and T[history0] how often a 0 did.
//
// The counts are stored in a grouped layout rather than at their index. An index and its
// complement, with either value of the newest bit, share one group of four adjacent bytes: in
// steady state both counts of a bit sit in one group. The group is chosen by the other B bits,
// canonicalised by their oldest bit so that complements meet, and its number is rotated so that
// the four newest of those bits pick the group within a 64-byte line: the bits of a line are
// those of one stretch of older history. (The decoders keep the same counts in a layout of
// their own, NewestFirstModel.)
//
// The 4 KiB pages of a large table are handed out in the order the run first reaches them (a
// core::RowPool of pages): a history table is reached at scattered places, and its pages in use
// then lie together from the start of the pool, which keeps huge pages. The slots below are
// offsets in the layout; placed() turns one into an offset in the pool. Tables up to
// kFixedTableBytes keep their layout, on small pages unless the run fills them (expectBits): for
// them the lookups cost more than huge pages save (drunok -0 on 3 MB of text: as fast either way
// with huge pages, 12 % slower pooled on small pages); a model may still ask for a pool
// (Pooled).

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/counts.hpp"
#include "core/cpu.hpp"
#include "core/tables.hpp"

#if QUERN_X86
#include <immintrin.h>
#endif

namespace drunok {

// How a count reacts when it is raised by 8.
using CountRule = core::CountRule;

// The rule as two tables over the old count of the coded bit, so that learning takes no
// branch: the new count, and the shift (0 or 1) applied to the other count.
template <CountRule Rule>
struct CountStep {
  std::array<std::uint8_t, 256> raised{};
  std::array<std::uint8_t, 256> otherShift{};
  constexpr CountStep() {
    for (unsigned v = 0; v < 256; ++v) {
      core::RaisedCount r = core::raiseCount<Rule>(v);
      raised[v] = static_cast<std::uint8_t>(r.count);
      otherShift[v] = r.halveOther ? 1 : 0;
    }
  }
};
template <CountRule Rule>
inline constexpr CountStep<Rule> kCountStep{};

// Learns a coded bit in table t: v is the count of the coded bit, at hit, and o the other one, at
// other. The other count is written first: the two coincide only at a model's very first bit,
// whose count is 0 and not halved, and then the raised count must be the one kept.
template <CountRule Rule>
[[gnu::always_inline]] inline void learn(std::uint8_t* t, std::uint32_t hit, std::uint32_t other,
                                         unsigned v, unsigned o) {
  const auto& step = kCountStep<Rule>;
  t[other] = static_cast<std::uint8_t>(o >> step.otherShift[v]);
  t[hit] = step.raised[v];
}

// The same for the steady steps, in which the other count is always at hit ^ 3.
template <CountRule Rule>
[[gnu::always_inline]] inline void learnAt(std::uint8_t* t, std::uint32_t hit) {
  learn<Rule>(t, hit, hit ^ 3, t[hit], t[hit ^ 3]);
}

// The largest history table kept at its layout's places, and the pages of either kind.
inline constexpr std::size_t kFixedTableBytes = std::size_t{16} << 20;
template <bool Pooled, unsigned PageBits, std::size_t TableBytes>
using PagesOf = std::conditional_t<
    Pooled, core::RowPool<std::uint8_t, std::size_t{1} << PageBits, (TableBytes >> PageBits)>,
    core::FixedRows<std::uint8_t, std::size_t{1} << PageBits, (TableBytes >> PageBits)>>;

// Tells a history model (either layout) how many bits a run will code with it, before the run
// starts: a table kept at its layout's places takes huge pages if the run touches all of it. A
// pool is filled from its start, so huge pages there hold at most one partly used page more
// than small pages would; its first 2 MiB take them too once the run will hand out that many
// pages (as many probes as a table of 2 MiB takes to be touched throughout), which spares 512
// faults.
template <class Model>
void expectBits(Model& model, std::uint64_t bits) {
  if constexpr (!Model::kPooled)
    model.pages.expectProbes(bits);
  else if (bits >= core::kDenseProbes * 512)
    core::preferHugePages(model.table, Model::kTableBytes);
}

// Bits is B, fixed at compile time so that every mask and shift is a constant.
template <CountRule Rule, unsigned Bits, bool Pooled = ((std::size_t{2} << Bits) > kFixedTableBytes)>
struct HistoryModel {
  static_assert(Bits >= 6 && Bits <= 30);
  static constexpr CountRule kRule = Rule;
  static constexpr unsigned kBits = Bits;
  static constexpr std::uint32_t kTop = 1u << Bits;  // added to the index of the bit just coded
  static constexpr std::size_t kTableBytes = std::size_t{2} << Bits;

  static constexpr unsigned kPageBits = Bits + 1 < 12 ? Bits + 1 : 12;
  static constexpr bool kPooled = Pooled;
  using Pages = PagesOf<kPooled, kPageBits, kTableBytes>;
  Pages pages{"history table"};
  std::uint8_t* table = pages.row(0);  // kTableBytes counts
  std::uint32_t history0 = 0;
  std::uint32_t history1 = 0;
  std::uint32_t slot0 = 0;  // where the counts of history0 and history1 are stored
  std::uint32_t slot1 = 0;
  unsigned count0 = 0;  // the counts read by predict, learnt by update
  unsigned count1 = 0;

  // The place in the pool of a slot of the layout, its page handed out now if it is new.
  std::uint32_t placed(std::uint32_t slot) { return pages.place(slot); }

  // Places the n entries of a list from listSlots (the coded bit stays in bit 31).
  void placeList(std::uint32_t* list, std::size_t n) {
    if constexpr (kPooled)
      for (std::size_t i = 0; i < n; ++i)
        list[i] = (list[i] & ~kSlotMask) | placed(list[i] & kSlotMask);
  }

  // 16 groups of four counts fill a 64-byte line.
  static constexpr unsigned kKeyBits = Bits - 1;
  static constexpr std::uint32_t kKeyMask = (1u << kKeyBits) - 1;
  static constexpr unsigned kLineGroupBits = 4;

  // Offset of the group of four counts holding the indexes whose low B bits are g or their
  // complement. The oldest bit says whether g is taken as it is or complemented, and the key
  // that remains is rotated so that its four newest bits come last.
  static std::uint32_t groupOf(std::uint32_t g) {
    std::uint32_t flip = g & 1;
    std::uint32_t key = ((g ^ (0u - flip)) >> 1) & kKeyMask;
    std::uint32_t rotated =
        ((key << kLineGroupBits) | (key >> (kKeyBits - kLineGroupBits))) & kKeyMask;
    return rotated << 2;
  }

  static std::uint32_t slotOf(std::uint32_t index) {
    std::uint32_t low = index & (kTop - 1);
    return groupOf(low) | ((low & 1) << 1) | (index >> Bits);
  }

  std::uint8_t& count(std::uint32_t index) { return table[placed(slotOf(index))]; }

  // For the bits coded one at a time: the start of the run and the alphabet section.
  unsigned predict() {
    count1 = table[slot1];
    count0 = table[slot0];
    return core::predictSmall(count0, count1);
  }

  // Learns y from the counts that predict read, and moves both histories.
  void update(int y) {
    std::uint32_t hit = y ? slot1 : slot0;
    std::uint32_t other = y ? slot0 : slot1;
    unsigned v = y ? count1 : count0;
    unsigned o = y ? count0 : count1;
    learn<Rule>(table, hit, other, v, o);
    std::uint32_t one = y ? kTop : 0;
    history1 = (history1 >> 1) + one;
    history0 = (history0 >> 1) + (kTop - one);
    slot1 = placed(slotOf(history1));
    slot0 = placed(slotOf(history0));
  }

  // Steady: history0 is the complement of history1, true once B + 1 bits have been coded and
  // from then on. Its counts then sit in the same group as those of history1, at slot1 ^ 3;
  // the steady loops below follow history1 alone, and leaveSteady sets history0 again.
  bool steady() const { return history0 == (history1 ^ (2 * kTop - 1)); }

  void leaveSteady() {
    history0 = history1 ^ (2 * kTop - 1);
    slot0 = slot1 ^ 3;
  }

  // Codes the bit of an entry of a placed list from listSlots, in a steady model whose table
  // is t.
  template <class Code>
  static void codeListed(std::uint8_t* t, std::uint32_t entry, const Code& code) {
    // The counts of the coded bit and of the other one: the model's two counts, named by what
    // was coded rather than by 1 and 0, so that learning needs no choice.
    std::uint32_t hit = entry & kSlotMask;
    std::uint32_t one = static_cast<std::uint32_t>(static_cast<std::int32_t>(entry) >> 31);
    unsigned v = t[hit], o = t[hit ^ 3];
    unsigned n1 = o ^ ((o ^ v) & one);
    code(one, core::predictSmallBySum(n1, v + o));
    learn<Rule>(t, hit, hit ^ 3, v, o);
  }

  // history1 after the first `end` bits of a run that starts from history1 h: the last B + 1
  // of them, which all lie within the last 32.
  template <class Word>
  static std::uint32_t historyAfter(std::uint32_t h, std::uint64_t end, const Word& word) {
    for (std::uint64_t u = end > 32 ? end - 32 : 0; u < end; ++u)
      h = (h >> 1) + (((word(u >> 5) >> (~u & 31)) & 1) ? kTop : 0);
    return h;
  }

  // Bits per chunk of a run coded from slot lists, and how far ahead its loop may fetch.
  static constexpr std::uint64_t kRunChunk = 8192;
  static constexpr unsigned kRunAhead = 64;
  static constexpr std::uint32_t kSlotMask = 0x7fffffff;

  // The slots of a chunk (the coded bit in the top bit of each). Lanes past the end of a short
  // chunk write up to 3 * 32 entries beyond it, and the fetches ahead read stale entries.
  struct RunSlots {
    alignas(64) std::uint32_t list[kRunChunk + 3 * 32 + kRunAhead] = {};
  };

  // Lists, for the n bits from bit `from` on, the slot of the count of the bit coded there and
  // the bit itself (bit 31). h is the history before bit `from`. Four stretches of the chunk, each a multiple of
  // 32 bits long and so starting on a word, are followed side by side in the lanes of a vector;
  // each lane starts from the history its first bit has, worked out from the 32 bits before it.
  template <class Word>
  static void listSlots(std::uint32_t* list, std::uint32_t h, std::uint64_t from, std::uint64_t n,
                        const Word& word) {
    using V = std::uint32_t __attribute__((vector_size(16)));
    std::uint64_t lane = ((n + 3) / 4 + 31) & ~std::uint64_t{31};
    std::uint64_t firstWord = from >> 5;
    std::uint64_t laneWords = lane >> 5;
    std::uint32_t start[4] = {h, 0, 0, 0};
    for (unsigned l = 1; l < 4; ++l) {
      std::uint32_t w = word(firstWord + l * laneWords - 1), g = 0;
      for (int j = 31; j >= 0; --j) g = (g >> 1) + (((w >> j) & 1) ? kTop : 0);
      start[l] = g;
    }
    V hv = {start[0], start[1], start[2], start[3]};
    using S = std::int32_t __attribute__((vector_size(16)));
    auto next = [&hv](V& bits) {
      // slotOf(hv), with the rotation taken apart: the key is hv complemented by its oldest
      // bit, shifted right by one; its four newest bits pick the group within the line.
      V flip = hv & 1;
      V u = hv ^ (V{} - flip);
      V one = ((u << 5) & kLineMask) | ((u >> (kKeyBits - 5)) & 60) | (flip << 1) | (hv >> Bits);
      V isOne = reinterpret_cast<V>(reinterpret_cast<S>(bits) >> 31);  // the coded bit as a mask
      V slot = (one ^ (~isOne & 3)) | (bits & 0x80000000u);  // the slot of the coded bit's count
      hv = (hv >> 1) | ((bits >> (31 - Bits)) & kTop);
      bits <<= 1;
      return slot;
    };
    for (std::uint64_t w = 0; w < laneWords; ++w) {
      V bits = {word(firstWord + w), word(firstWord + laneWords + w),
                word(firstWord + 2 * laneWords + w), word(firstWord + 3 * laneWords + w)};
      std::uint32_t* at = list + w * 32;
      for (unsigned j = 0; j < 32; j += 4) {
        // Four steps, one vector each (a slot per lane), turned into four vectors of four
        // steps of one lane.
        V steps[4] = {next(bits), next(bits), next(bits), next(bits)};
#if QUERN_X86
        __m128i a = reinterpret_cast<__m128i&>(steps[0]), b = reinterpret_cast<__m128i&>(steps[1]);
        __m128i c = reinterpret_cast<__m128i&>(steps[2]), d = reinterpret_cast<__m128i&>(steps[3]);
        __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
        __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + j), _mm_unpacklo_epi64(ab0, cd0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + lane + j), _mm_unpackhi_epi64(ab0, cd0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * lane + j), _mm_unpacklo_epi64(ab1, cd1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 3 * lane + j), _mm_unpackhi_epi64(ab1, cd1));
#else
        for (unsigned l = 0; l < 4; ++l)
          for (unsigned s = 0; s < 4; ++s) at[l * lane + j + s] = steps[s][l];
#endif
      }
    }
  }

  // The line bits of an offset: the four newest bits of the key only pick the group within it.
  static constexpr std::uint32_t kLineMask = (kKeyMask << 2) & ~63u;
};

}  // namespace drunok
