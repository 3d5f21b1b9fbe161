/*
 * Pins down the binary arithmetic coder's edge behaviour through its bytes and its public bounds,
 * code word and end state: a flush with nothing coded, a decision that collapses the interval, and
 * a proper tail against a stream that has run out. The last test encodes random decisions and
 * decodes them with the same probabilities in the same order.
 */
#include "coders/bit_coder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "tests/core/coder_files.hpp"

using namespace testing_support;

namespace {

Bytes flushFresh(unsigned p) {
  return encodeToBytes([&](core::OutputFile& out) {
    core::BitCoder<> coder;
    coder.initCompress(out);
    coder.flush(p);
  });
}

TEST(BitCoder, FlushOfAFreshEncoder) {
  EXPECT_EQ(toHex(flushFresh(2048)), "20");
  EXPECT_EQ(toHex(flushFresh(0)), "00 00 00 00 40");
  EXPECT_EQ(toHex(flushFresh(4095)), "ff f8");
}

TEST(BitCoder, CertainOneMovesThirtyTwoBitsOut) {
  encodeToBytes([](core::OutputFile& out) {
    core::BitCoder<> coder;
    coder.initCompress(out);
    // The split for p = 0 falls on x1, so a 1 leaves x1 = x2 = 0: all 32 bits agree, leave as four
    // bytes, and the bounds reopen to the full range.
    coder.encodeBit(1, 0);
    EXPECT_EQ(out.position(), 4);
    EXPECT_EQ(coder.x1, 0u);
    EXPECT_EQ(coder.x2, 0xffffffffu);
  });
}

TEST(BitCoder, OneByteTailIsACleanEnd) {
  decodeFromBytes(fromHex("20"), [](core::InputFile& in) {
    core::BitCoder<> coder;
    coder.initDecompress(in);
    // Loading the 32-bit x took one real byte and three past the end.
    EXPECT_EQ(coder.endState, 3);
    EXPECT_EQ(coder.x, 0x20000000u);
    EXPECT_EQ(coder.decodeBit(2048), 1);
    EXPECT_EQ(coder.x, 0x40000000u);
    EXPECT_EQ(coder.endState, core::CleanEnd);
  });
}

TEST(BitCoder, EmptyStreamIsAnOverrun) {
  decodeFromBytes({}, [](core::InputFile& in) {
    core::BitCoder<> coder;
    coder.initDecompress(in);
    EXPECT_EQ(coder.endState, 4);
    EXPECT_EQ(coder.x, 0u);
    EXPECT_EQ(coder.decodeBit(2048), 1);
    EXPECT_EQ(coder.endState, core::Overrun);
    // Reads past the end count too: four for the initial load, one after the decision.
    EXPECT_EQ(coder.fetchCount, 5u);
  });
}

TEST(BitCoder, EncoderAndDecoderAgreeOnRandomDecisions) {
  for (unsigned seed : {7u, 8u}) {
    std::mt19937 rng(seed);
    std::vector<std::pair<int, unsigned>> steps;
    for (int i = 0; i < 200000; ++i) {
      unsigned p = rng() % 4096;
      if (i % 89 == 0) p = (i % 2) ? 0 : 4095;
      int y = (rng() % 4096) < p ? 1 : 0;
      // Contradictions also reach p = 0: at i = 979 (11 * 89, odd) the bit becomes a 1, the 32-bit
      // shift.
      if (i % 11 == 0) y = 1 - y;
      steps.push_back({y, p});
    }
    // The closing decodeBit must use the probability given to flush.
    const unsigned tailP = 1234;
    Bytes stream = encodeToBytes([&](core::OutputFile& out) {
      core::BitCoder<> coder;
      coder.initCompress(out);
      for (auto [y, p] : steps) coder.encodeBit(y, p);
      coder.flush(tailP);
    });
    decodeFromBytes(stream, [&](core::InputFile& in) {
      core::BitCoder<> coder;
      coder.initDecompress(in);
      for (std::size_t i = 0; i < steps.size(); ++i) {
        ASSERT_EQ(coder.decodeBit(steps[i].second), steps[i].first) << "at " << i;
        ASSERT_LT(coder.endState, 6) << "stopped early at " << i;
      }
      // The closing decision shows the tail.
      coder.decodeBit(tailP);
      EXPECT_EQ(coder.endState, core::CleanEnd);
    });
  }
}

}  // namespace
