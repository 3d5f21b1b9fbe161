#pragma once
// melsvio's match code: a flag, then the length in unary (m - 2 zeros and a one), every bit
// predicted by the pair of the literal context and the last match-model bits.

#include <cstdint>

#include "core/tables.hpp"
#include "programs/melsvio/block_coder.hpp"

namespace melsvio {

struct MatchModel {
  CounterPair8* pairs = core::zeroTable<CounterPair8>(LiteralModel8::kContexts * 256, "match model");
  CounterPair8* row = pairs;      // the pairs of the current step's literal context
  std::uint32_t matchHistory = 1;  // the last match-model bits behind a leading 1

  void select(const LiteralModel8& literals, std::uint32_t) {
    row = pairs + literals.literalContext * 256;
  }

  void prefetch() const { __builtin_prefetch(row + matchHistory); }
  // A later step's row depends on its literal context, which is not known yet.
  void prefetchFor(std::uint32_t) const {}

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
  void learn(CounterPair8& pair, int y) {
    pair.learn(y);
    matchHistory = 2 * matchHistory + static_cast<std::uint32_t>(y);
    if (matchHistory >= 256) matchHistory = 1;
  }
};

}  // namespace melsvio
