#pragma once
// melsvio's match code: a flag, then the length in unary (m - 2 zeros and a one), every bit
// predicted by the pair of the literal context and the last match-model bits.

#include <cstdint>

#include "core/tables.hpp"
#include "match/block_coder.hpp"

namespace melsvio {

struct MatchModel {
  static constexpr std::size_t kPositionStride = 1;
  PositionPool<kPositionStride> positions = newPositionPool<kPositionStride>("position table");
  // A row of pairs per literal context, by the number of its row in the literal model's pool:
  // these rows too are used in order.
  core::Table<CounterPair8> pairs =
      core::zeroTable<CounterPair8>(LiteralModel8::kContexts * 256, "match model", core::Fill::InOrder);
  core::FillAhead pairsAhead{pairs, LiteralModel8::kContexts * 256 * sizeof(CounterPair8)};
  CounterPair8* row = pairs;      // the pairs of the current step's literal context
  std::uint32_t matchHistory = 1;  // the last match-model bits behind a leading 1

  void select(const LiteralModel8& literals, std::uint32_t*) {
    row = pairs + literals.literalRow * 256;
    pairsAhead.reach(literals.rows.rowsInUse() * 256 * sizeof(CounterPair8));
  }

  void prefetch() const { __builtin_prefetch(row + matchHistory); }

  static constexpr std::uint32_t covers(std::uint32_t m) { return m; }

  // The history after a step that codes no flag (flag -1), flag 1 before a literal, or a
  // match of m bytes (flag 0).
  std::uint32_t historyAfter(int flag, std::uint32_t m) const {
    std::uint32_t h = matchHistory;
    if (flag == 1) return stepped(h, 1);
    if (flag != 0) return h;
    // Flag 0 and m - 2 zeros, then a one. Every eighth bit brings the history back to 1, so
    // after eight zeros or more only the number of bits since then counts.
    std::uint32_t zeros = m - 1;
    if (zeros >= 8) {
      unsigned held = 31 - static_cast<unsigned>(__builtin_clz(h));  // bits behind the 1
      h = 1u << ((held + zeros) & 7);
    } else {
      for (std::uint32_t i = 0; i < zeros; ++i) h = stepped(h, 0);
    }
    return stepped(h, 1);
  }

  void prefetchNext(std::uint32_t, std::uint32_t literalRow, int flag, std::uint32_t m) const {
    __builtin_prefetch(pairs + literalRow * 256 + historyAfter(flag, m));
  }

  // A later step's row depends on its literal context, which is not known yet.
  void prefetchCandidates(std::uint32_t, unsigned, unsigned) const {}

  template <class Coder>
  void encodeBit(Coder& coder, int y) {
    CounterPair8& pair = row[matchHistory];
    coder.encodeBit(y, pair.p());
    learn(pair, y);
  }

  template <class Coder>
  int decodeBit(Coder& coder) {
    CounterPair8& pair = row[matchHistory];
    int y = coder.decodeBit(pair.p());
    learn(pair, y);
    return y;
  }

  template <class Coder>
  void encodeFlag(Coder& coder, int flag) { encodeBit(coder, flag); }
  template <class Coder>
  int decodeFlag(Coder& coder) { return decodeBit(coder); }

  template <class Coder>
  std::uint32_t encodeLength(Coder& coder, std::uint32_t m) {
    for (std::uint32_t i = 2; i < m; ++i) encodeBit(coder, 0);
    encodeBit(coder, 1);
    return m;
  }

  // The flag 0 stands for two bytes; each 0 bit adds one more.
  template <class Coder>
  std::uint32_t decodeLength(Coder& coder, std::uint32_t room) {
    for (std::uint32_t m = 2;; ++m) {
      if (m > room) return 0;
      if (decodeBit(coder)) return m;
    }
  }

  unsigned predictNext() const { return row[matchHistory].p(); }

 private:
  static std::uint32_t stepped(std::uint32_t h, int y) {
    h = 2 * h + static_cast<std::uint32_t>(y);
    return h >= 256 ? 1 : h;
  }

  void learn(CounterPair8& pair, int y) {
    pair.learn(y);
    matchHistory = stepped(matchHistory, y);
  }
};

}  // namespace melsvio
