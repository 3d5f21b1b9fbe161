// The carry encoder against the bit coder: the same decisions must give the same
// bytes, including the tails, runs of pending bits that end either way and the decision that
// leaves a one-value interval.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "coders/bit_coder.hpp"
#include "coders/carry_decoder.hpp"
#include "tests/core/decisions.hpp"

namespace {

using testing_support::ByteSink;
using testing_support::Decision;

std::vector<std::uint8_t> withBitCoder(const std::vector<Decision>& decisions, unsigned last) {
  ByteSink sink;
  core::BitCoder<ByteSink> coder;
  coder.initCompress(sink);
  for (Decision d : decisions) coder.encodeBit(d.y, d.p);
  coder.flush(last);
  return sink.bytes;
}

template <bool kLzcnt>
std::vector<std::uint8_t> withCarries(const std::vector<Decision>& decisions, unsigned last) {
  ByteSink sink;
  core::ByteQueue<ByteSink> queue{&sink};
  core::CarryEncoder<kLzcnt, ByteSink> coder;
  for (Decision d : decisions) coder.encode(static_cast<std::uint32_t>(d.y), d.p, queue);
  coder.flush(last, queue);
  return sink.bytes;
}

void expectSameBytes(const std::vector<Decision>& decisions, unsigned last) {
  std::vector<std::uint8_t> expected = withBitCoder(decisions, last);
  EXPECT_EQ(withCarries<false>(decisions, last), expected);
  if (__builtin_cpu_supports("lzcnt")) {
    EXPECT_EQ(withCarries<true>(decisions, last), expected);
  }
}

TEST(CarryEncoder, TailsOfAFreshCoder) {
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(withCarries<false>({}, 2048), (Bytes{0x20}));
  EXPECT_EQ(withCarries<false>({}, 0), (Bytes{0x00, 0x00, 0x00, 0x00, 0x40}));
  EXPECT_EQ(withCarries<false>({}, 4095), (Bytes{0xFF, 0xF8}));
  for (unsigned last : {0u, 1u, 2047u, 2048u, 2049u, 4094u, 4095u}) expectSameBytes({}, last);
}

TEST(CarryEncoder, SameBytesAsTheBitCoder) {
  // Each stream mixes plain decisions with the ones that stress the shift count: extreme
  // predictions (a 1 at p = 0 shifts 32 bits), and alternating decisions near 2048, which keep
  // the interval across the middle and pile up pending bits.
  for (unsigned seed = 0; seed < 400; ++seed) {
    std::mt19937 random(seed);
    std::vector<Decision> decisions;
    std::size_t length = seed < 300 ? seed % 60 : 20000;
    for (std::size_t i = 0; i < length; ++i) {
      unsigned p = random() % 4096;
      switch (random() % 8) {
        case 0: p = 0; break;
        case 1: p = 4095; break;
        case 2: p = random() % 16; break;
        case 3: p = 4095 - random() % 16; break;
        default: break;
      }
      int y = random() % 4096 < p ? 1 : 0;
      if (random() % 16 == 0) y = static_cast<int>(random() & 1);
      if (seed % 4 == 1) {
        p = 2048 - 32 + random() % 64;
        y = static_cast<int>(i & 1) ^ static_cast<int>(random() % 64 == 0);
      }
      decisions.push_back({y, p});
    }
    SCOPED_TRACE(seed);
    expectSameBytes(decisions, random() % 4096);
  }
}

}  // namespace
