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
#include "history_counts/wide_slot_list.hpp"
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
    if (wide) {
      listSlotsWide(model, list, h, from, n, words, wordCount);
    } else {
      Model::listSlots(list, h, from, n, word);
      model.placeList(list, n);
    }
    for (unsigned k = 0; k < Ahead && k < n; ++k)
      __builtin_prefetch(model.table + (list[k] & Model::kSlotMask), 1);
    std::uint8_t* end = encodeListed<Model, Ahead>(model.table, list, n, coder.x1, coder.x2, settled);
    coder.out->write(settled, static_cast<std::size_t>(end - settled));
    h = Model::historyAfter(h, from + n, word);
  }
  model.history1 = h;
  model.slot1 = model.placed(Model::slotOf(h));
  model.leaveSteady();
}

}  // namespace drunok
