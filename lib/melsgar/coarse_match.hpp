#pragma once
// melsgar's match code: lengths are rounded down to the scale 2, 6, 12, 20, ... (s * (s + 1)
// bytes for s steps) and only the step count is coded, in unary; the flag and the length bits
// each have a pair per three-byte context.
//
// Both pairs of a context sit beside its position entry, in 8 bytes: a step that finds a
// candidate reads its flag (and length) pair from the cache line its entry came in, where
// three separate tables cost three lines and often three misses.

#include <cstdint>

#include "core/tables.hpp"
#include "match/block_coder.hpp"

namespace melsgar {

using melsvio::CounterPair8;

struct CoarseMatchCode {
  // Per context: the position entry (32 bits), then the flag pair and the length pair.
  static constexpr std::size_t kPositionStride = 2;
  melsvio::PositionPool<kPositionStride> positions =
      melsvio::newPositionPool<kPositionStride>("position table and match models");
  std::uint32_t* entry = positions.row(0);  // the current step's position entry, its pairs beside it

  CounterPair8& flagPair() const { return reinterpret_cast<CounterPair8*>(entry + 1)[0]; }
  CounterPair8& lengthPair() const { return reinterpret_cast<CounterPair8*>(entry + 1)[1]; }

  void select(const melsvio::LiteralModel8&, std::uint32_t* stepEntry) { entry = stepEntry; }

  // The pairs come with the position entry, which the block loop fetches.
  void prefetch() const {}
  void prefetchNext(std::uint32_t, std::uint32_t, int, std::uint32_t) const {}
  void prefetchCandidates(std::uint32_t, unsigned, unsigned) const {}

  // s * (s + 1) for the largest s with s * (s + 1) <= m.
  static constexpr std::uint32_t covers(std::uint32_t m) {
    std::uint32_t total = 2;
    for (std::uint32_t stepLen = 4; total + stepLen <= m; stepLen += 2) total += stepLen;
    return total;
  }

  template <class Coder>
  void encodeFlag(Coder& coder, int flag) {
    CounterPair8& pair = flagPair();
    coder.encodeBit(flag, pair.p());
    pair.learn(flag);
  }

  template <class Coder>
  int decodeFlag(Coder& coder) {
    CounterPair8& pair = flagPair();
    int y = coder.decodeBit(pair.p());
    pair.learn(y);
    return y;
  }

  // s - 1 zeros and a one for the largest s with s * (s + 1) <= m; the rest of the match is
  // left to the following steps.
  template <class Coder>
  std::uint32_t encodeLength(Coder& coder, std::uint32_t m) {
    CounterPair8& pair = lengthPair();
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
    CounterPair8& pair = lengthPair();
    std::uint32_t total = 0;
    for (std::uint32_t stepLen = 2;; stepLen += 2) {
      total += stepLen;
      if (total > room) return 0;
      int y = coder.decodeBit(pair.p());
      pair.learn(y);
      if (y) return total;
    }
  }

  unsigned predictNext() const { return lengthPair().p(); }
};

}  // namespace melsgar
