#include "coders/byte_coder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/coder_files.hpp"

using namespace testing_support;
using core::ShiftRule;

namespace {

using Steps = std::vector<std::pair<int, unsigned>>;  // (bit, probability)

template <ShiftRule Rule>
Bytes encode(const Steps& steps) {
  return encodeToBytes([&](core::OutputFile& out) {
    core::ByteCoder<Rule> coder;
    coder.initCompress(out);
    for (auto [y, p] : steps) coder.encodeBit(y, p);
    coder.flush();
  });
}

template <ShiftRule Rule>
std::vector<int> decode(const Bytes& stream, const Steps& steps) {
  std::vector<int> bits;
  decodeFromBytes(stream, [&](core::InputFile& in) {
    core::ByteCoder<Rule> coder;
    coder.initDecompress(in);
    for (auto step : steps) bits.push_back(coder.decodeBit(step.second));
  });
  return bits;
}

TEST(ByteCoder, FirstBitAtEvenOddsThenFlush) {
  Bytes stream = encodeToBytes([](core::OutputFile& out) {
    core::ByteCoder<ShiftRule::OnePerBit> coder;
    coder.initCompress(out);
    coder.encodeBit(1, 2048);
    EXPECT_EQ(coder.x2, 0x7ffff800u);
    EXPECT_EQ(out.position(), 0);
    coder.flush();
  });
  EXPECT_EQ(toHex(stream), "7f");
}

TEST(ByteCoder, ShiftRulesGiveTheirOwnStreams) {
  Steps steps = {{1, 0}, {1, 2048}};
  Bytes settle = encode<ShiftRule::SettleAll>(steps);
  Bytes onePerBit = encode<ShiftRule::OnePerBit>(steps);
  EXPECT_EQ(toHex(settle), "00 00 00 00 7f");
  EXPECT_EQ(toHex(onePerBit), "00 00 00 00 00 ff");
  EXPECT_EQ(decode<ShiftRule::SettleAll>(settle, steps), (std::vector<int>{1, 1}));
  EXPECT_EQ(decode<ShiftRule::OnePerBit>(onePerBit, steps), (std::vector<int>{1, 1}));
}

TEST(ByteCoder, CertainOneSettlesFourBytesAtOnceUnderSettleAll) {
  encodeToBytes([](core::OutputFile& out) {
    core::ByteCoder<ShiftRule::SettleAll> coder;
    coder.initCompress(out);
    coder.encodeBit(1, 0);
    EXPECT_EQ(out.position(), 4);
    EXPECT_EQ(coder.x1, 0u);
    EXPECT_EQ(coder.x2, 0xffffffffu);
  });
}

// A valid stream makes the decoder read at most three bytes past its end; a fourth means the
// stream was cut short (an empty stream already at the start).
TEST(ByteCoder, ReadingFourBytesPastTheEndStops) {
  decodeFromBytes(fromHex("7f"), [](core::InputFile& in) {
    core::ByteCoder<ShiftRule::OnePerBit> coder;
    coder.initDecompress(in);
    EXPECT_EQ(coder.x, 0x7f000000u);
    EXPECT_EQ(coder.readsPastEnd, 3u);
  });
  try {
    decodeFromBytes({}, [](core::InputFile& in) {
      core::ByteCoder<ShiftRule::SettleAll> coder;
      coder.initDecompress(in);
    });
    ADD_FAILURE() << "a fourth read past the end was taken";
  } catch (const core::Failure& f) {
    EXPECT_EQ(f.code, core::Error::Damaged);
    EXPECT_NE(std::string(f.message).find("stream ends too early"), std::string::npos);
  }
}

// Long random decision sequences, probabilities over the whole range including 0 and 4095.
template <ShiftRule Rule>
void agreeOnRandomDecisions(unsigned seed) {
  std::mt19937 rng(seed);
  Steps steps;
  for (int i = 0; i < 200000; ++i) {
    unsigned p = rng() % 4096;
    if (i % 97 == 0) p = (i % 2) ? 0 : 4095;
    // Mostly follow the probability, sometimes contradict it.
    int y = (rng() % 4096) < p ? 1 : 0;
    if (i % 13 == 0) y = 1 - y;
    steps.push_back({y, p});
  }
  Bytes stream = encode<Rule>(steps);
  std::vector<int> bits = decode<Rule>(stream, steps);
  ASSERT_EQ(bits.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) ASSERT_EQ(bits[i], steps[i].first) << "at " << i;
}

TEST(ByteCoder, EncoderAndDecoderAgreeOnRandomDecisions) {
  agreeOnRandomDecisions<ShiftRule::SettleAll>(1);
  agreeOnRandomDecisions<ShiftRule::OnePerBit>(2);
}

}  // namespace
