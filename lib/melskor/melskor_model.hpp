#pragma once
// melskor's model: a pair of counts for every combination of the last two bytes and the bits of
// the current byte seen so far (2^24 entries, 128 MiB). Counts are halved together when one
// reaches 65,535, so 16 bits hold them.
//
// Each entry also caches its prediction, which takes the division out of predict (and off the
// decoder's critical path) into the update. Both predictions that may follow a decision (those
// of the two children 2 * c0 and 2 * c0 + 1, or of the roots of the two contexts that the last
// decision of a byte may lead to) are read before it is decided: the decision only picks one,
// and no load waits on it.
//
// The rows of 256 entries are handed out from a pool in the order their contexts first occur,
// so that the memory touched (and cleared by the system) follows the contexts in use: a 3 MB
// text reaches about 5,000 of the 65,536. The predictions of each context's first two decisions
// are kept apart from its row, in a small table with the row's number, so that the end of one
// byte and the start of the next need no row yet; the row they lead to is fetched meanwhile.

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
  // Pool rows: one per context.
  static constexpr std::size_t kEntries = std::size_t{kContexts} << 8;
  // Entries per cache line; a row of 256 entries is 2 KiB, aligned to its size.
  static constexpr std::uint32_t kLine = 64 / sizeof(Entry);
  static constexpr std::size_t kTableBytes = kEntries * sizeof(Entry);
  // Each byte reaches a row: at most one new place in the pool.
  static constexpr std::uint64_t kProbesPerByte = 1;

  core::Table<Entry> counts = core::zeroTable<Entry>(kEntries, "count table");
  // For each context, its row in the pool and the predictions of its first two decisions
  // (nodes 1, 2 and 3, xor 2048), apart from the row: 512 KiB that mostly stay in the cache, so
  // that the last decision of a byte reads the two that may follow it, and the first decision
  // of the next byte its two, without waiting for the row, which is fetched meanwhile. Context
  // 0 has row 0 from the start; any other context with row 0 has not occurred yet, and a fetch
  // of its row touches context 0's instead, which costs nothing.
  struct Top {
    std::uint16_t row;
    std::uint16_t prediction[3];
  };
  core::Table<Top> top = core::zeroTable<Top>(kContexts, "first predictions");
  std::uint32_t rowsUsed = 1;  // row 0 belongs to the starting context 0
  Entry* row = counts;         // the 256 entries of the current byte context
  std::uint32_t byteContext = 0;  // (byte before last) * 256 + last byte
  std::size_t c0 = 1;             // bits of the current byte behind a leading 1
  unsigned prediction = 2048;     // for the decision at c0

  // The predictions of the decision after the one at c0, for a 0 and for a 1, xor 2048.
  struct Lookahead {
    std::uint32_t after0, after1;
  };

  unsigned predict() const { return prediction; }

  // Reads the predictions that the decision at c0, of depth kDepth in its byte, may lead to.
  template <int kDepth>
  [[gnu::always_inline]] Lookahead look() const {
    if constexpr (kDepth == 0) {
      return {top[byteContext].prediction[1], top[byteContext].prediction[2]};
    } else if constexpr (kDepth < 7) {
      return {row[2 * c0].cachedPrediction, row[2 * c0 + 1].cachedPrediction};
    } else {
      // The last decision of the byte: the roots of the two contexts it may lead to.
      std::size_t next = ((byteContext << 8) & 0xff00) | (2 * c0 - 256);
      return {top[next].prediction[0], top[next + 1].prediction[0]};
    }
  }

  // Learns the decision at c0 and moves to the next one, predicted with next (xor 2048, as read
  // by look). keep is all ones for a 0 and 0 for a 1.
  // kGuessRows: fetch the rows that the end of the byte may lead to, for a decoder, which does
  // not know the byte yet (an encoder fetches its next row with fetchRowAfter).
  template <int kDepth, bool kGuessRows = true>
  [[gnu::always_inline]] void learn(std::uint64_t keep, std::uint32_t next) {
    Entry& e = row[c0];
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
    if constexpr (kDepth < 2)
      top[byteContext].prediction[c0 - 1] = p;
    else
      e.cachedPrediction = p;
    prediction = next ^ 2048u;
    c0 = 2 * c0 + 1 + keep;  // back to 1 in byteUpdate
    // The eight entries three decisions ahead (8 * c0 to 8 * c0 + 7) share one cache line:
    // fetch it now. This pays on incompressible data, which reaches a new row with every byte.
    if constexpr (kDepth < 4) __builtin_prefetch(&row[c0 * kLine]);
    // After four decisions, the row numbers and first predictions of the 16 contexts the byte
    // may still lead to (the bytes 16 * c0 - 256 to 16 * c0 - 241 after the last byte); after
    // seven, the first line of the rows of the two that remain. A wasted fetch of a line from
    // memory costs about as much as a late one, so no more are guessed.
    if constexpr (kGuessRows && kDepth == 3) {
      std::size_t first = ((byteContext << 8) & 0xff00) | (16 * c0 - 256);
      __builtin_prefetch(top + first);
      __builtin_prefetch(top + first + 8);
    }
    if constexpr (kGuessRows && kDepth == 6) {
      const Top* first = top + (((byteContext << 8) & 0xff00) | (2 * c0 - 256));
      for (int i = 0; i < 2; ++i) __builtin_prefetch(counts + (std::size_t{first[i].row} << 8));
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

  // For an encoder, which knows each byte before coding it: fetches the first lines of the row
  // that coding b leads to (handed out now if its context is new).
  [[gnu::always_inline]] void fetchRowAfter(std::uint8_t b) {
    std::uint32_t next = ((byteContext << 8) & 0xff00) | b;
    std::uint32_t r = rowOf(next);
    const Entry* nextRow = counts + (std::size_t{r} << 8);
    __builtin_prefetch(nextRow);
    __builtin_prefetch(nextRow + kLine);
  }

  // Learns the bit y of a byte known ahead.
  template <int kDepth>
  [[gnu::always_inline]] void learnKnown(std::uint32_t y) {
    std::uint32_t following;
    if constexpr (kDepth == 0)
      following = top[byteContext].prediction[1 + y];
    else if constexpr (kDepth < 7)
      following = row[2 * c0 + y].cachedPrediction;
    else
      following = top[((byteContext << 8) & 0xff00) | (2 * c0 - 256 + y)].prediction[0];
    learn<kDepth, false>(std::uint64_t{y} - 1, following);
  }

  // The row of context in the pool, handed out now if the context is new.
  [[gnu::always_inline]] std::uint32_t rowOf(std::uint32_t context) {
    std::uint32_t r = top[context].row;
    if (r == 0 && context != 0) [[unlikely]] {
      r = rowsUsed++;
      top[context].row = static_cast<std::uint16_t>(r);
    }
    return r;
  }

  void byteUpdate(std::uint8_t b) {
    c0 = 1;
    byteContext = ((byteContext << 8) | b) & 0xffff;
    std::uint32_t r = rowOf(byteContext);
    row = counts + (std::size_t{r} << 8);
    __builtin_prefetch(row + kLine);  // the fourth decision
  }

  // Back to the first decision of the current row (for tests that drive one entry).
  void restartByte() {
    c0 = 1;
    prediction = top[byteContext].prediction[0] ^ 2048u;
  }
};

}  // namespace melskor
