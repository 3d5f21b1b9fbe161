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
    // 0xffffffff >> 12 is 0xfffff, and 2048 times that is 0x7ffff800. The top bytes of x1 and x2,
    // 00 and 7f, still differ, so nothing is written before the flush.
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
  // The first bit makes x1 and x2 equal, but only one 00 leaves, so x2 becomes 0xff. That range >>
  // 12 is 0, so the second bit again gives x2 = 0 and sends one 00. The flush then adds 00 00 00
  // ff.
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

// Decodes the steps from the stream and checks its end: the trailing bytes, or the failure's
// message.
template <ShiftRule Rule>
std::string decodedEnd(const Bytes& stream, const Steps& steps) {
  std::string result;
  try {
    decodeFromBytes(stream, [&](core::InputFile& in) {
      core::ByteCoder<Rule> coder;
      coder.initDecompress(in);
      for (auto step : steps) coder.decodeBit(step.second);
      result = std::to_string(coder.finishDecoding());
    });
  } catch (const core::Failure& f) {
    EXPECT_EQ(f.code, core::Error::Damaged);
    result = f.message;
  }
  return result;
}

// After the last bit the decoder knows the flush: the F bytes on which the bounds still agree
// (one-per-bit shifting leaves up to three) and one more, so the stream is exactly as long as
// the reads it took, less 3 - F. Bytes after it are counted, a stream one byte short or with
// another last byte is refused.
template <ShiftRule Rule>
void expectEndsChecked(const Steps& steps, const std::string& hex) {
  Bytes stream = encode<Rule>(steps);
  ASSERT_EQ(toHex(stream), hex);
  EXPECT_EQ(decodedEnd<Rule>(stream, steps), "0");
  for (std::size_t n : {1, 2, 3, 4, 9}) {
    Bytes zeros = stream;
    zeros.insert(zeros.end(), n, 0);
    EXPECT_EQ(decodedEnd<Rule>(zeros, steps), std::to_string(n)) << n;
  }
  Bytes cut(stream.begin(), stream.end() - 1);
  EXPECT_NE(decodedEnd<Rule>(cut, steps).find("stream ends too early"), std::string::npos);
  for (int delta : {1, 255}) {
    Bytes other = stream;
    other.back() = static_cast<std::uint8_t>(other.back() + delta);
    // Where the other byte still decodes the same bits, its end gives it away.
    if (decode<Rule>(other, steps) == decode<Rule>(stream, steps)) {
      EXPECT_NE(decodedEnd<Rule>(other, steps).find("not the end of a stream"), std::string::npos) << delta;
    }
  }
}

TEST(ByteCoder, TheDecoderKnowsWhereTheStreamEnds) {
  // A certain 1 leaves the bounds agreeing on three bytes under the one-per-bit rule, and each
  // bit after it shifts one of them out: the same five bytes, flushed with F = 3, 2, 1 and 0,
  // which the decoder reads to the end, to one, two and three bytes past it.
  const Steps certain = {{1, 0}, {0, 2048}, {0, 2048}, {0, 2048}};
  for (std::size_t n = 1; n <= certain.size(); ++n) {
    SCOPED_TRACE(n);
    expectEndsChecked<ShiftRule::OnePerBit>(Steps(certain.begin(), certain.begin() + static_cast<long>(n)),
                                            "00 00 00 00 ff");
  }
  expectEndsChecked<ShiftRule::OnePerBit>({}, "ff");
  expectEndsChecked<ShiftRule::SettleAll>({}, "ff");
  expectEndsChecked<ShiftRule::SettleAll>({{1, 0}, {1, 2048}}, "00 00 00 00 7f");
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
  EXPECT_EQ(decodedEnd<Rule>(stream, steps), "0");
}

TEST(ByteCoder, EncoderAndDecoderAgreeOnRandomDecisions) {
  agreeOnRandomDecisions<ShiftRule::SettleAll>(1);
  agreeOnRandomDecisions<ShiftRule::OnePerBit>(2);
}

}  // namespace
