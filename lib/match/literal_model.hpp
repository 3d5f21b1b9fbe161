#pragma once
// The literal model of the match-model programs: count pairs per context and per partial byte,
// where the context is the highest order (last two bytes, last byte, none) that has been seen
// before at this point of the data.
//
// Context numbers: 0 is order 0, order1Context = last + 1 (1..256), order2Context =
// prev * 256 + last + 257 (257..65792). seenContext marks the numbers that have occurred; a
// context is used from its second occurrence on.
//
// The pairs of one context are laid out by nibble: the first four bits of a byte use slots
// 1..15 of the context's head, and each value of the high nibble has its own run of 16 pairs
// for the last four bits. A byte then touches two short runs of each context instead of five
// scattered cache lines. The heads are handed out as the contexts first occur (core::RowPool),
// and the runs of the low nibble as they are first taught, from a pool of their own: a head
// holds the numbers of its 16 runs after its pairs. On machine code a context uses about three
// of its 16 runs, so the pairs in use take a third of the memory of whole rows. A run not handed
// out yet reads as run 0, which stays zero as a new run would be. The layout is internal; which
// pair predicts which bit is unchanged.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cpu.hpp"

#if QUERN_X86
#include <emmintrin.h>
#endif

#include "core/tables.hpp"
#include "match/counter_pair.hpp"

namespace melstane {

enum class LiteralLearning {
  // melstane: the selected pair learns, and the order-2 pair learns twice more (three times
  // in all when it is the selected one).
  SelectedAndOrder2Twice,
  // melsvio, melsgar: each of the orders 0, 1 and 2 learns once.
  EachOrderOnce,
};

// The count bytes that a nibble v teaches in a run of 16 pairs of 8-bit counts (slot 0 unused):
// byte 2 * node + bit for each of the four nodes on its path. Each pair of a run lies on the
// path at most once, so one addition per run teaches a whole nibble.
struct NibblePaths {
  alignas(16) std::uint8_t add[16][32];
  constexpr NibblePaths() : add() {
    for (unsigned v = 0; v < 16; ++v)
      for (unsigned node = 1, i = 3; node < 16; --i) {
        unsigned bit = (v >> i) & 1;
        add[v][2 * node + bit] = 1;
        node = 2 * node + bit;
        if (i == 0) break;
      }
  }
};
inline constexpr NibblePaths kNibblePaths{};

template <class Pair, LiteralLearning Learning>
struct LiteralModel {
  static constexpr std::size_t kContexts = 65793;
  // A head: the 16 pairs of the high nibble (slot 0 unused), then 16 run numbers.
  static constexpr std::size_t kHeadSlots = 16 + 16 * sizeof(std::uint32_t) / sizeof(Pair);
  static constexpr std::size_t kRunPairs = 16;
  // Every run of every context and of the spare head, and run 0.
  static constexpr std::size_t kRuns = (kContexts + 1) * 16 + 1;

  core::RowPool<Pair, kHeadSlots, kContexts> rows{"literal model"};
  core::FillAhead rowsAhead{rows.row(0), kContexts * kHeadSlots * sizeof(Pair)};
  core::Table<Pair> runs = core::zeroTable<Pair>(kRuns * kRunPairs, "literal model", core::Fill::InOrder);
  core::FillAhead runsAhead{runs, kRuns * kRunPairs * sizeof(Pair)};
  std::uint32_t runsUsed = 0;  // runs handed out after run 0
  core::Table<std::uint8_t> seenContext = core::zeroTable<std::uint8_t>(kContexts, "seen-context flags");
  std::uint32_t literalContext = 0;
  std::uint32_t order1Context = 0;
  std::uint32_t order2Context = 0;
  // Their rows in the pool.
  std::uint32_t literalRow = 0;
  std::uint32_t order1Row = 0;
  std::uint32_t order2Row = 0;

  // Chooses the context of the next literal from the last two bytes.
  void selectContext(unsigned prev, unsigned last) {
    literalContext = 0;
    literalRow = 0;
    order1Context = last + 1;
    order2Context = prev * 256 + last + 257;
    order1Row = rows.number(order1Context);
    order2Row = rows.number(order2Context);
    if (seenContext[order1Context]) {
      literalContext = order1Context;
      literalRow = order1Row;
    } else {
      seenContext[order1Context] = 1;
    }
    if (seenContext[order2Context]) {
      literalContext = order2Context;
      literalRow = order2Row;
    } else {
      seenContext[order2Context] = 1;
    }
    rowsAhead.reach(rows.rowsInUse() * kHeadSlots * sizeof(Pair));
  }

  // The context that selectContext(prev, last) would choose now, without marking anything.
  std::uint32_t contextFor(unsigned prev, unsigned last) const {
    std::uint32_t o1 = last + 1, o2 = prev * 256 + last + 257;
    return seenContext[o2] ? o2 : seenContext[o1] ? o1 : 0;
  }

  void clearSeen() { std::memset(seenContext, 0, kContexts); }

  // The row of a context that selectContext would choose now, 0 for one not seen yet.
  std::uint32_t rowFor(unsigned prev, unsigned last) const {
    return rows.numberIfSeen(contextFor(prev, last));
  }

  // The row of the order-2 context after prev and last, 0 if it has not occurred.
  std::uint32_t order2RowIfSeen(unsigned prev, unsigned last) const {
    return rows.numberIfSeen(prev * 256 + last + 257);
  }

  // The pair of a context that has occurred, for the partial byte c0 (1..255); a pair of a run
  // not handed out yet is run 0's.
  Pair& pair(std::uint32_t context, unsigned c0) {
    Pair* head = rows.row(rows.numberIfSeen(context));
    if (c0 < 16) return head[c0];
    int extra = 31 - __builtin_clz(c0) - 4;  // bits of the low nibble known so far
    return runOf(head, (c0 >> extra) & 15)[(1u << extra) | (c0 & ((1u << extra) - 1))];
  }

  // Prediction for the first bit of a literal (what flush is given when the literal model is
  // the selected one).
  unsigned predictFirstBit() const { return rows.row(literalRow)[1].p(); }

  // Prefetches the heads of the contexts that the next literal reads and teaches.
  void prefetch() const {
    if constexpr (Learning == LiteralLearning::EachOrderOnce) {
      // The selected context is one of these; order 0 stays in the cache.
      prefetchHead(rows.row(order2Row));
      prefetchHead(rows.row(order1Row));
    } else {
      prefetchHead(rows.row(literalRow));
      prefetchHead(rows.row(order2Row));
    }
  }

  // Both loops work out the prediction of the next bit before the coder takes the current
  // one, so that the division and the load of the next pair overlap with the coder's work
  // instead of waiting behind its branches. The pairs they read are never the one being
  // taught.
  // Fetches the runs that a literal c after the bytes prev and last would read and teach, in
  // the contexts of order 2 and 1 that it may select.
  void prefetchFor(unsigned prev, unsigned last, unsigned c) const {
    const Pair* o1 = rows.peek(last + 1);
    const Pair* o2 = rows.peek(prev * 256 + last + 257);
    prefetchHead(o1);
    prefetchHead(o2);
    __builtin_prefetch(runOf(o1, c >> 4));
    __builtin_prefetch(runOf(o2, c >> 4));
  }

  // The heads of the contexts of order 2 and 1 after the bytes prev and last: for a compressor,
  // a step before prefetchFor reads their run numbers.
  void prefetchHeads(unsigned prev, unsigned last) const {
    prefetchHead(rows.peek(last + 1));
    prefetchHead(rows.peek(prev * 256 + last + 257));
  }

  // For a decoder, once the high nibble of the next byte is known: the row numbers of the 16
  // order-2 contexts that its low nibble leaves open after prev (two lines).
  void prefetchRowNumbers(unsigned prev, unsigned high) const {
    const std::uint32_t first = prev * 256 + high * 16 + 257;
    rows.prefetchRowNumber(first);
    rows.prefetchRowNumber(first + 15);
  }

  // The head of the order-2 context after prev and last.
  void prefetchOrder2Head(unsigned prev, unsigned last) const {
    prefetchHead(rows.peek(prev * 256 + last + 257));
  }

  template <class Coder>
  [[gnu::flatten]] void encode(Coder& coder, unsigned c) {
    // The runs of the low nibble were fetched with prefetchFor.
    Learners l = learners();
    unsigned node = 1;
    unsigned p = l.selected[1].p();
#pragma GCC unroll 4
    for (int i = 7; i >= 4; --i) {
      int y = static_cast<int>((c >> i) & 1);
      unsigned next = 2 * node + static_cast<unsigned>(y);
      unsigned pNext = i > 4 ? l.selected[next].p() : runOf(l.selected, c >> 4)[1].p();
      coder.encodeBit(y, p);
      l.learn(node, y);
      node = next;
      p = pNext;
    }
    l.learnNibble(c >> 4);
    moveTo(l, c >> 4);
    node = 1;
#pragma GCC unroll 4
    for (int i = 3; i >= 0; --i) {
      int y = static_cast<int>((c >> i) & 1);
      unsigned next = 2 * node + static_cast<unsigned>(y);
      unsigned pNext = i > 0 ? l.selected[next].p() : 0;
      coder.encodeBit(y, p);
      l.learn(node, y);
      node = next;
      p = pNext;
    }
    l.learnNibble(c & 15);
  }

  // melstane's decoding works two levels ahead: while the coder decides a node, the four
  // grandchildren of the node are predicted, so that each division has two decisions' time
  // before its prediction is needed instead of one (with decisions selected rather than
  // branched on, the next node is known only once the decision is made). The pairs read ahead
  // are deeper than every pair taught meanwhile, so they hold the counts they would hold when
  // reached. afterHigh as for decode.
  template <class Coder, class AfterHigh>
  [[gnu::flatten]] unsigned decodeAhead(Coder& coder, AfterHigh afterHigh) {
    Learners l = learners();
    const Pair* s = l.selected;
    unsigned p = s[1].p(), q0, q1;  // the node's prediction and its children's
    predictTwo(s + 2, q0, q1);
    unsigned node = 1;
    // Decides the node, learns it and moves down, the grandchildren's predictions g0 to g3
    // becoming those of the children.
    auto decide = [&](unsigned g0, unsigned g1, unsigned g2, unsigned g3) {
      int y = coder.decodeBit(p);
      l.learn(node, y);
      p = pick(y, q0, q1);
      q0 = pick(y, g0, g2);
      q1 = pick(y, g1, g3);
      node = 2 * node + static_cast<unsigned>(y);
    };
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      unsigned g0, g1, g2, g3;  // the grandchildren: two of 2 * node, two of 2 * node + 1
      if (i < 2) {
        predictTwo(s + 4 * node, g0, g1);
        predictTwo(s + 4 * node + 2, g2, g3);
      } else if (i == 2) {
        // The grandchildren are the first pairs of four runs of the low nibble: reading them
        // also fetches the run that the low nibble will use.
        const std::uint32_t* n = runNumbers(s) + (4 * node - 16);
        predictApart(run(n[0]) + 1, run(n[1]) + 1, g0, g1);
        predictApart(run(n[2]) + 1, run(n[3]) + 1, g2, g3);
      } else {
        // The children of the first pairs of the two runs that the low nibble may use.
        predictTwo(runOf(s, 2 * node - 16) + 2, g0, g1);
        predictTwo(runOf(s, 2 * node + 1 - 16) + 2, g2, g3);
      }
      decide(g0, g1, g2, g3);
    }
    unsigned high = node - 16;
    afterHigh(high);
    l.learnNibble(high);
    moveTo(l, high);
    s = l.selected;
    node = 1;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      unsigned g0 = 0, g1 = 0, g2 = 0, g3 = 0;
      if (i < 2) {
        predictTwo(s + 4 * node, g0, g1);
        predictTwo(s + 4 * node + 2, g2, g3);
      }
      decide(g0, g1, g2, g3);
    }
    l.learnNibble(node - 16);
    return high * 16 + node - 16;
  }

  // Decoding predicts both children of the current node while the coder decides between them.
  // afterHigh(high) is called once the high nibble is known, so that the caller can prefetch
  // what the next byte will need.
  template <class Coder, class AfterHigh = void (*)(unsigned)>
  [[gnu::flatten]] unsigned decode(Coder& coder, AfterHigh afterHigh = [](unsigned) {}) {
    Learners l = learners();
    unsigned node = 1;
    unsigned p = l.selected[1].p();
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      unsigned p0, p1;
      if (i < 3) {
        predictTwo(l.selected + 2 * node, p0, p1);
      } else {
        // The children are the first pairs of the two runs that the low nibble may use.
        const Pair* r0 = runOf(l.selected, 2 * node - 16);
        const Pair* r1 = runOf(l.selected, 2 * node + 1 - 16);
        p0 = r0[1].p();
        p1 = r1[1].p();
      }
      int y = coder.decodeBit(p);
      l.learn(node, y);
      node = 2 * node + static_cast<unsigned>(y);
      p = pick(y, p0, p1);
    }
    unsigned high = node - 16;
    afterHigh(high);
    l.learnNibble(high);
    moveTo(l, high);
    node = 1;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      unsigned p0 = 0, p1 = 0;
      if (i < 3) predictTwo(l.selected + 2 * node, p0, p1);
      int y = coder.decodeBit(p);
      l.learn(node, y);
      node = 2 * node + static_cast<unsigned>(y);
      p = pick(y, p0, p1);
    }
    l.learnNibble(node - 16);
    return high * 16 + node - 16;
  }

 private:
  static void prefetchHead(const Pair* head) {
    __builtin_prefetch(head);
    __builtin_prefetch(reinterpret_cast<const char*>(head + kHeadSlots) - 1);
  }
  // The numbers of a head's runs, by high nibble (0: not handed out yet).
  static std::uint32_t* runNumbers(const Pair* head) {
    return reinterpret_cast<std::uint32_t*>(const_cast<Pair*>(head) + 16);
  }
  Pair* run(std::uint32_t number) const { return runs + std::size_t{number} * kRunPairs; }
  // The run of the low nibble after the high nibble high, run 0 if not handed out yet.
  Pair* runOf(const Pair* head, unsigned high) const { return run(runNumbers(head)[high]); }
  // The same, handed out now if it is new: for the pairs that are about to learn.
  Pair* takeRun(Pair* head, unsigned high) {
    std::uint32_t& n = runNumbers(head)[high];
    if (n == 0) [[unlikely]] {
      n = ++runsUsed;
      runsAhead.reach((std::size_t{runsUsed} + 1) * kRunPairs * sizeof(Pair));
    }
    return run(n);
  }

  // p1 for a 1, p0 for a 0, without a branch on the decoded bit.
  static unsigned pick(int y, unsigned p0, unsigned p1) {
#if QUERN_X86
    // A test and a conditional move, where the compiler makes four operations of the mask.
    asm("test %1, %1\n\tcmovnz %2, %0" : "+r"(p0) : "r"(y), "r"(p1) : "cc");
    return p0;
#else
    return p0 ^ ((p0 ^ p1) & (0u - static_cast<unsigned>(y)));
#endif
  }

  // Pairs that learn in place of the other orders before the first context was chosen, when
  // every context number is 0 and only the selected pair may learn; they are never read. With
  // them every literal bit teaches the same number of pairs, without a test.
  core::Table<Pair> spare = core::zeroTable<Pair>(kHeadSlots, "literal model");

  // In melsvio and melsgar every pair on the path of a literal learns once, and no pair is read
  // again before its nibble is complete: the three runs learn each nibble at once.
  static constexpr bool kByNibble =
      sizeof(Pair) == 2 && Learning == LiteralLearning::EachOrderOnce;

  // The pairs that learn each literal bit: the selected one and two others. In melstane the
  // order-2 pair learns twice more (other0; other1 is not used); when it is the selected one,
  // the three steps fall on the same pair, as they should.
  struct Learners {
    Pair* selected;
    Pair* other0;
    Pair* other1;

    void learn(unsigned slot, int y) {
      if constexpr (kByNibble) return;
      if constexpr (Learning == LiteralLearning::SelectedAndOrder2Twice) {
        // The order-2 pair is the selected one as a rule: one step of three.
        if (selected == other0) {
          selected[slot].learnTimes(y, 3);
        } else {
          selected[slot].learn(y);
          other0[slot].learnTimes(y, 2);
        }
      } else {
        selected[slot].learn(y);
        other0[slot].learn(y);
        other1[slot].learn(y);
      }
    }
    // The nibble v just coded in the runs the pointers stand at.
    void learnNibble(unsigned v) {
      if constexpr (kByNibble) {
#if QUERN_X86
        const auto* add = reinterpret_cast<const __m128i*>(kNibblePaths.add[v]);
        __m128i lo = _mm_load_si128(add), hi = _mm_load_si128(add + 1);
        __m128i full = _mm_setzero_si128();
        // Written out for the three runs: as a loop the compiler keeps it a loop.
        auto teach = [&](Pair* run) {
          auto* w = reinterpret_cast<__m128i*>(run);
          __m128i a = _mm_add_epi8(_mm_load_si128(w), lo);
          __m128i b = _mm_add_epi8(_mm_load_si128(w + 1), hi);
          _mm_store_si128(w, a);
          _mm_store_si128(w + 1, b);
          __m128i ones = _mm_set1_epi8(-1);
          full = _mm_or_si128(full, _mm_or_si128(_mm_cmpeq_epi8(a, ones), _mm_cmpeq_epi8(b, ones)));
        };
        teach(selected);
        teach(other0);
        teach(other1);
        // A count that reached the limit: its pair is halved, as a single step would have.
        if (_mm_movemask_epi8(full) != 0) [[unlikely]]
          halveFull();
#else
        for (unsigned node = 1, i = 3;; --i) {
          int y = static_cast<int>((v >> i) & 1);
          for (Pair* run : {selected, other0, other1}) run[node].learn(y);
          node = 2 * node + static_cast<unsigned>(y);
          if (i == 0) break;
        }
#endif
      }
    }
    [[gnu::cold, gnu::noinline]] void halveFull() {
#if QUERN_X86
      __m128i ones = _mm_set1_epi8(-1);
      for (Pair* run : {selected, other0, other1}) {
        const auto* w = reinterpret_cast<const __m128i*>(run);
        auto full = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(w), ones))) |
                    static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(w + 1), ones))) << 16;
        for (; full != 0; full &= full - 1) {
          Pair& pair = run[__builtin_ctz(full) / 2];
          if (pair.count0() == 255 || pair.count1() == 255) pair.halveNow();
        }
      }
#endif
    }
  };

  // The learners move from their heads to their runs after the high nibble high.
  void moveTo(Learners& l, unsigned high) {
    l.selected = takeRun(l.selected, high);
    l.other0 = takeRun(l.other0, high);
    if constexpr (Learning == LiteralLearning::EachOrderOnce) l.other1 = takeRun(l.other1, high);
  }

  Learners learners() {
    Pair* sel = rows.row(literalRow);
    Pair* o2 = rows.row(order2Row);
    if constexpr (Learning == LiteralLearning::SelectedAndOrder2Twice) {
      // literalContext is 0, order1Context or order2Context; once a context has been chosen
      // these differ, so two of the three conditions "literalContext differs from 0, from
      // order1Context, from order2Context" hold and the order-2 pair learns twice more.
      return {sel, order1Context != 0 ? o2 : spare.get(), spare};
    } else {
      // The two orders that were not selected learn besides the selected one.
      Pair* o0 = rows.row(0);
      Pair* o1 = rows.row(order1Row);
      if (literalContext == order2Context) {
        if (order2Context == 0) return {sel, spare, spare};
        return {sel, o0, o1};
      }
      if (literalContext == order1Context) return {sel, o0, o2};
      return {sel, o1, o2};
    }
  }
};

}  // namespace melstane
