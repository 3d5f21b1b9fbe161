#pragma once
// melsgar's match code: lengths are rounded down to the scale 2, 6, 12, 20, ... (s * (s + 1)
// bytes for s steps) and only the step count is coded, in unary; the flag and the length bits
// each have a pair per three-byte context.

#include <cstdint>

#include "core/tables.hpp"
#include "programs/melsvio/block_coder.hpp"

namespace melsgar {

using melsvio::CounterPair8;

struct CoarseMatchCode {
  static constexpr std::size_t kContexts = std::size_t{1} << 24;
  CounterPair8* flagPairs = core::zeroTable<CounterPair8>(kContexts, "match flag model");
  CounterPair8* lengthPairs = core::zeroTable<CounterPair8>(kContexts, "match length model");
  std::uint32_t context3 = 0;

  void select(const melsvio::LiteralModel8&, std::uint32_t ctx) { context3 = ctx; }

  void prefetch() const { prefetchFor(context3); }
  void prefetchNext(std::uint32_t ctx, std::uint32_t, int, std::uint32_t) const { prefetchFor(ctx); }
  // The 16 contexts that the low nibble leaves open share a line in each table.
  void prefetchCandidates(std::uint32_t line, unsigned, unsigned) const { prefetchFor(line); }

  // s * (s + 1) for the largest s with s * (s + 1) <= m.
  static constexpr std::uint32_t covers(std::uint32_t m) {
    std::uint32_t total = 2;
    for (std::uint32_t stepLen = 4; total + stepLen <= m; stepLen += 2) total += stepLen;
    return total;
  }

  template <class Coder>
  void encodeFlag(Coder& coder, int flag) {
    CounterPair8& pair = flagPairs[context3];
    coder.encodeBit(flag, pair.p());
    pair.learn(flag);
  }

  template <class Coder>
  int decodeFlag(Coder& coder) {
    CounterPair8& pair = flagPairs[context3];
    int y = coder.decodeBit(pair.p());
    pair.learn(y);
    return y;
  }

  // s - 1 zeros and a one for the largest s with s * (s + 1) <= m; the rest of the match is
  // left to the following steps.
  template <class Coder>
  std::uint32_t encodeLength(Coder& coder, std::uint32_t m) {
    CounterPair8& pair = lengthPairs[context3];
    std::uint32_t total = 2;
    for (std::uint32_t stepLen = 4; total + stepLen <= m; stepLen += 2) {
      total += stepLen;
      coder.encodeBit(0, pair.p());
      pair.learn(0);
    }
    coder.encodeBit(1, pair.p());
    pair.learn(1);
    return total;
  }

  template <class Coder>
  std::uint32_t decodeLength(Coder& coder, std::uint32_t room) {
    CounterPair8& pair = lengthPairs[context3];
    std::uint32_t total = 0;
    for (std::uint32_t stepLen = 2;; stepLen += 2) {
      total += stepLen;
      if (total > room) return 0;
      int y = coder.decodeBit(pair.p());
      pair.learn(y);
      if (y) return total;
    }
  }

  unsigned predictNext() const { return lengthPairs[context3].p(); }

 private:
  void prefetchFor(std::uint32_t ctx) const {
    __builtin_prefetch(flagPairs + ctx);
    __builtin_prefetch(lengthPairs + ctx);
  }
};

}  // namespace melsgar
