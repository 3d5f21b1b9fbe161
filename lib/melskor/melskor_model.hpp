#pragma once
// melskor's model: a pair of counts for every combination of the last two bytes and the bits of
// the current byte seen so far (2^24 entries). Counts are halved together when one reaches
// 65,535, so 16 bits hold them.
//
// Each entry also caches its prediction, which takes the division out of predict (and off the
// decoder's critical path) into the update. Both predictions that may follow a decision (those
// of the two children 2 * c0 and 2 * c0 + 1, or of the roots of the two contexts that the last
// decision of a byte may lead to) are read before it is decided: the decision only picks one,
// and no load waits on it.
//
// A context's entries lie in two levels, each handed out from a pool in the order of first use,
// so that the memory touched (and cleared by the system) follows the paths in use: a head per
// context with the entries of the first four decisions, and a sub-row per node of the fifth
// decision (per high half of the byte) with the entries below it. A context that occurs a few
// times reaches a few of its sixteen sub-rows: the binary file of 3 MB reaches 59,475 contexts
// but only 167,632 sub-rows, 32 MiB in all, where whole rows of 256 entries took 116 MiB. The
// predictions of each context's first two decisions are kept apart from its head, in a small
// table with the head's number, so that the end of one byte and the start of the next need no
// head yet; the head they lead to is fetched meanwhile.

#include <cstdint>

#include "core/counts.hpp"
#include "core/tables.hpp"

namespace melskor {

struct Order2Model {
  struct Entry {
    std::uint32_t counts;  // count0 + 65536 * count1
    // The prediction from the two counts, xor 2048: a zero-filled entry predicts 2048.
    std::uint16_t cachedPrediction;
    std::uint16_t unused;
  };
  static constexpr std::uint32_t kContexts = 65536;
  static constexpr std::uint32_t kSubRows = kContexts * 16;
  // A context's head: the entries of nodes 1 to 15 (entry 0 unused), then for each node 16 to
  // 31 (of the fifth decision) its sub-row's number (low 20 bits) and its prediction (xor 2048,
  // high 12 bits), which the fourth decision reads for both its children. Three cache lines.
  struct alignas(64) Head {
    Entry node[16];
    std::uint32_t sub[16];
  };
  // The entries below one node of the fifth decision: that node at 1, then the nodes of the
  // sixth, seventh and eighth decisions below it at 2-3, 4-7 and 8-15 (entry 0 unused). Two
  // cache lines; the eighth decision's entries fill the second.
  struct alignas(64) Sub {
    Entry node[16];
  };
  static constexpr std::uint32_t kSubNumber = (1u << 20) - 1;
  // Rows handed out at a time, whose pages are had from the system at once (core::prefault).
  static constexpr std::uint32_t kHeadChunk = 256, kSubChunk = 512;

  core::Table<Head> heads = core::zeroTable<Head>(kContexts, "count table", core::Fill::InOrder);
  core::Table<Sub> subs = core::zeroTable<Sub>(kSubRows, "count table", core::Fill::InOrder);
  // For each context, its head's number and the predictions of its first two decisions (nodes
  // 1, 2 and 3, xor 2048), apart from the head: 512 KiB that mostly stay in the cache, so that
  // the last decision of a byte reads the two that may follow it, and the first decision of the
  // next byte its two, without waiting for the head, which is fetched meanwhile. Context 0 has
  // head 0 from the start; any other context with head 0 has not occurred yet, and a fetch of
  // its head touches context 0's instead, which costs nothing. Sub-row 0 belongs in the same way
  // to node 16 of context 0.
  struct Top {
    std::uint16_t row;
    std::uint16_t prediction[3];
  };
  core::Table<Top> top = core::zeroTable<Top>(kContexts, "first predictions");
  std::uint32_t rowsUsed = 1;  // head 0 belongs to the starting context 0
  std::uint32_t subsUsed = 1;  // sub-row 0 to its node 16
  Head* row = heads;           // the head of the current byte context
  Sub* sub = subs;             // the sub-row below the current byte's node of the fifth decision
  std::uint32_t byteContext = 0;  // (byte before last) * 256 + last byte
  std::size_t c0 = 1;             // bits of the current byte behind a leading 1
  unsigned prediction = 2048;     // for the decision at c0

  Order2Model() {
    core::prefault(heads, std::size_t{kHeadChunk} * sizeof(Head));
    core::prefault(subs, std::size_t{kSubChunk} * sizeof(Sub));
  }

  // The predictions of the decision after the one at c0, for a 0 and for a 1, xor 2048.
  struct Lookahead {
    std::uint32_t after0, after1;
  };

  unsigned predict() const { return prediction; }

  // The place in its sub-row of node c0, of depth kDepth >= 4.
  template <int kDepth>
  [[gnu::always_inline]] static std::size_t inSub(std::size_t c0) {
    constexpr std::size_t lead = std::size_t{1} << (kDepth - 4);
    return (c0 & (lead - 1)) | lead;
  }

  // The prediction (xor 2048) of the child 2 * c0 + y of the node at c0, of depth kDepth.
  template <int kDepth>
  [[gnu::always_inline]] std::uint32_t child(std::uint32_t y) const {
    if constexpr (kDepth == 0)
      return top[byteContext].prediction[1 + y];
    else if constexpr (kDepth < 3)
      return row->node[2 * c0 + y].cachedPrediction;
    else if constexpr (kDepth == 3)
      return row->sub[2 * c0 + y - 16] >> 20;
    else if constexpr (kDepth < 7)
      return sub->node[2 * inSub<kDepth>(c0) + y].cachedPrediction;
    else  // the last decision of the byte: the roots of the two contexts it may lead to
      return top[((byteContext << 8) & 0xff00) | (2 * c0 - 256 + y)].prediction[0];
  }

  // Reads the predictions that the decision at c0, of depth kDepth in its byte, may lead to.
  template <int kDepth>
  [[gnu::always_inline]] Lookahead look() const {
    return {child<kDepth>(0), child<kDepth>(1)};
  }

  // Learns the decision at c0 and moves to the next one, predicted with next (xor 2048, as read
  // by look). keep is all ones for a 0 and 0 for a 1.
  // kGuessRows: fetch the rows that the rest of the byte may lead to, for a decoder, which does
  // not know the byte yet (an encoder fetches them with fetchRowAfter).
  template <int kDepth, bool kGuessRows = true>
  [[gnu::always_inline]] void learn(std::uint64_t keep, std::uint32_t next) {
    Entry& e = kDepth < 4 ? row->node[c0] : sub->node[inSub<kDepth < 4 ? 4 : kDepth>(c0)];
    // One more one (0x10000) or, for a 0, one more zero (0x10000 + 0xffff0001, modulo 2^32).
    std::uint32_t pair = e.counts + 0x10000u + (static_cast<std::uint32_t>(keep) & 0xffff0001u);
    std::uint32_t n0 = pair & 0xffff, n1 = pair >> 16;
    if (((n0 + 1) | (n1 + 1)) & 0x10000) [[unlikely]] {
      // One count reached 65,535: both are halved.
      pair = core::halvePacked<16>(pair);
      n0 = pair & 0xffff;
      n1 = pair >> 16;
    }
    e.counts = pair;
    auto p = static_cast<std::uint16_t>(core::countPrediction(n0, n1) ^ 2048u);
    if constexpr (kDepth < 2) {
      top[byteContext].prediction[c0 - 1] = p;
    } else if constexpr (kDepth == 4) {
      std::uint32_t& w = row->sub[c0 - 16];
      w = (w & kSubNumber) | (std::uint32_t{p} << 20);
    } else {
      e.cachedPrediction = p;
    }
    prediction = next ^ 2048u;
    c0 = 2 * c0 + 1 + keep;  // back to 1 in byteUpdate
    if constexpr (kDepth == 0) __builtin_prefetch(row->sub);  // read from the third decision on
    // After three decisions, the two sub-rows the byte may reach; after four, the one it
    // reaches, handed out now if new.
    if constexpr (kGuessRows && kDepth == 2) {
      for (int i = 0; i < 2; ++i)
        __builtin_prefetch(subs + (row->sub[2 * c0 + i - 16] & kSubNumber));
    }
    if constexpr (kDepth == 3) {
      sub = subs + subOf(c0 - 16);
      __builtin_prefetch(sub->node + 8);
    }
    // After four decisions, the row numbers and first predictions of the 16 contexts the byte
    // may still lead to (the bytes 16 * c0 - 256 to 16 * c0 - 241 after the last byte); after
    // seven, the first line of the heads of the two that remain. A wasted fetch of a line from
    // memory costs about as much as a late one, so no more are guessed.
    if constexpr (kGuessRows && kDepth == 3) {
      std::size_t first = ((byteContext << 8) & 0xff00) | (16 * c0 - 256);
      __builtin_prefetch(top + first);
      __builtin_prefetch(top + first + 8);
    }
    if constexpr (kGuessRows && kDepth == 6) {
      const Top* first = top + (((byteContext << 8) & 0xff00) | (2 * c0 - 256));
      for (int i = 0; i < 2; ++i) __builtin_prefetch(heads + first[i].row);
    }
  }

  template <int kDepth>
  void updateAt(int y) {
    Lookahead a = look<kDepth>();
    learn<kDepth>(static_cast<std::uint64_t>(y != 0) - 1, y != 0 ? a.after1 : a.after0);
  }

  // Learns y at c0, for callers that do not track the depth.
  void update(int y) {
    switch (31 - __builtin_clz(c0)) {
      case 0: return updateAt<0>(y);
      case 1: return updateAt<1>(y);
      case 2: return updateAt<2>(y);
      case 3: return updateAt<3>(y);
      case 4: return updateAt<4>(y);
      case 5: return updateAt<5>(y);
      case 6: return updateAt<6>(y);
      default: return updateAt<7>(y);
    }
  }

  // For an encoder, which knows each byte before coding it: fetches the sub-row that b reaches
  // in the current context, and the head that coding b leads to (handed out now if its context
  // is new).
  [[gnu::always_inline]] void fetchRowAfter(std::uint8_t b) {
    const Sub* s = subs + (row->sub[b >> 4] & kSubNumber);
    __builtin_prefetch(s);
    __builtin_prefetch(s->node + 8);
    std::uint32_t next = ((byteContext << 8) & 0xff00) | b;
    const Head* h = heads + rowOf(next);
    for (int i = 0; i < 3; ++i) __builtin_prefetch(reinterpret_cast<const char*>(h) + 64 * i);
  }

  // Learns the bit y of a byte known ahead.
  template <int kDepth>
  [[gnu::always_inline]] void learnKnown(std::uint32_t y) {
    learn<kDepth, false>(std::uint64_t{y} - 1, child<kDepth>(y));
  }

  // The head of context in the pool, handed out now if the context is new.
  [[gnu::always_inline]] std::uint32_t rowOf(std::uint32_t context) {
    std::uint32_t r = top[context].row;
    if (r == 0 && context != 0) [[unlikely]] {
      r = rowsUsed++;
      top[context].row = static_cast<std::uint16_t>(r);
      if (r % kHeadChunk == 0) core::prefault(heads + r, std::size_t{kHeadChunk} * sizeof(Head));
    }
    return r;
  }

  // The sub-row below node 16 + i of the current head, handed out now if the node is new.
  [[gnu::always_inline]] std::uint32_t subOf(std::size_t i) {
    std::uint32_t& w = row->sub[i];
    std::uint32_t n = w & kSubNumber;
    if (n == 0 && (byteContext | i) != 0) [[unlikely]] {
      n = subsUsed++;
      w |= n;
      if (n % kSubChunk == 0) core::prefault(subs + n, std::size_t{kSubChunk} * sizeof(Sub));
    }
    return n;
  }

  void byteUpdate(std::uint8_t b) {
    c0 = 1;
    byteContext = ((byteContext << 8) | b) & 0xffff;
    row = heads + rowOf(byteContext);
    __builtin_prefetch(row->node + 8);  // the fourth decision
  }

  // Back to the first decision of the current row (for tests that drive one entry).
  void restartByte() {
    c0 = 1;
    prediction = top[byteContext].prediction[0] ^ 2048u;
  }
};

}  // namespace melskor
