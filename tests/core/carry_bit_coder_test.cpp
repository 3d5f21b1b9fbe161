// The coder with the bit coder's interface over the carry coder, decision by decision against
// BitCoder: the same bytes for the same decisions, and while decoding any stream (valid, cut,
// damaged, foreign) the same decisions, endState and fetched-byte count after every decision.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coders/bit_coder.hpp"
#include "coders/carry_decoder.hpp"
#include "core/files.hpp"
#include "tests/core/decisions.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

// Decisions with extreme and ordinary predictions, so that some take in no bit and some 32.
std::vector<Decision> makeDecisions(std::uint32_t seed, std::size_t n) {
  std::mt19937 random(seed);
  std::vector<Decision> out;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned p;
    // Three of the six outcomes fall to the default, so about half the predictions span the whole
    // range; the others are 0, 4095 or below 8.
    switch (random() % 6) {
      case 0: p = 0; break;
      case 1: p = 4095; break;
      case 2: p = random() % 8; break;
      default: p = random() % 4096; break;
    }
    // Mostly the likely outcome, as a model's decisions are.
    int y = (random() % 4096 < p) != (random() % 10 == 0) ? 1 : 0;
    out.push_back({y, p});
  }
  return out;
}

// One body drives either coder, since both offer the same calls; last is the prediction handed to
// flush, not a coded decision.
template <class Coder>
Bytes encodeWith(const std::vector<Decision>& decisions, unsigned last) {
  ByteSink sink;
  Coder coder;
  coder.initCompress(sink);
  for (Decision d : decisions) coder.encodeBit(d.y, d.p);
  coder.flush(last);
  return sink.bytes;
}

TEST(CarryBitCoder, WritesTheBitCodersBytes) {
  for (std::uint32_t seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE(seed);
    // Seed 0 gives no decisions at all, so there the flush alone is compared.
    std::vector<Decision> decisions = makeDecisions(seed, seed * 53 % 3000);
    unsigned last = seed % 5 == 0 ? 0 : seed % 5 == 1 ? 4095 : seed * 97 % 4096;
    Bytes expected = encodeWith<core::BitCoder<ByteSink>>(decisions, last);
    EXPECT_EQ((encodeWith<core::CarryBitCoder<ByteSink, false>>(decisions, last)), expected);
    // The true variant may use LZCNT and BMI2 instructions, so it runs only where the processor
    // has them.
    if (core::haveLzcntAndBmi2()) {
      EXPECT_EQ((encodeWith<core::CarryBitCoder<ByteSink, true>>(decisions, last)), expected);
    }
  }
}

// What both decoders must agree on after a decision. Comparing two vectors of these also compares
// their lengths, so a decoder that stops one decision sooner is caught.
struct Step {
  int y;
  std::int32_t endState;
  std::uint32_t fetched;
  bool operator==(const Step&) const = default;
};

// Opens the file afresh for each run, so every decoder starts at its first byte. lzcnt matters
// only when carry is set.
std::vector<Step> decodeSteps(const std::string& path, const std::vector<Decision>& decisions,
                              bool carry, bool lzcnt) {
  core::InputFile in;
  EXPECT_TRUE(in.open(path.c_str()));
  std::vector<Step> steps;
  // The fetched accessor hides the one difference in interface: BitCoder has fetchCount as a
  // field, the carry coder as a function.
  auto run = [&](auto& coder, auto fetched) {
    coder.initDecompress(in);
    // The y of -1 marks the state after the initial load, before any decision.
    steps.push_back({-1, coder.endState, fetched(coder)});
    // Going up to 80 decisions past the encoded ones lets the decoders run into the tail and
    // beyond; an endState above 5 ends the loop sooner. Predictions wrap around to the first, so
    // decisions must not be empty.
    for (std::size_t i = 0; i < decisions.size() + 80 && coder.endState <= 5; ++i) {
      unsigned p = decisions[i % decisions.size()].p;
      int y = coder.decodeBit(p);
      steps.push_back({y, coder.endState, fetched(coder)});
    }
  };
  if (!carry) {
    core::BitCoder<ByteSink> coder;
    run(coder, [](const auto& c) { return c.fetchCount; });
  } else if (lzcnt) {
    core::CarryBitCoder<ByteSink, true> coder;
    run(coder, [](const auto& c) { return c.fetchCount(); });
  } else {
    core::CarryBitCoder<ByteSink, false> coder;
    run(coder, [](const auto& c) { return c.fetchCount(); });
  }
  return steps;
}

// BitCoder's steps are the reference, whatever the stream holds: no decoded bit is compared with
// the decision that was encoded.
void expectSameSteps(const Bytes& stream, const std::vector<Decision>& decisions) {
  ScratchDir dir;
  std::string path = dir.path("stream");
  writeFile(path, stream);
  std::vector<Step> expected = decodeSteps(path, decisions, false, false);
  EXPECT_TRUE(decodeSteps(path, decisions, true, false) == expected);
  if (core::haveLzcntAndBmi2()) {
    EXPECT_TRUE(decodeSteps(path, decisions, true, true) == expected);
  }
}

TEST(CarryBitCoder, DecodesLikeTheBitCoderToTheEnd) {
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed + 7);
    // The added 1 keeps the list non-empty for the modulo in decodeSteps: seed 0 gives one
    // decision, seed 37 gives 1 + 1517 % 1500 = 18.
    std::vector<Decision> decisions = makeDecisions(seed, 1 + seed * 41 % 1500);
    Bytes stream = encodeWith<core::BitCoder<ByteSink>>(decisions, seed * 31 % 4096);
    expectSameSteps(stream, decisions);
    // The cut keeps anything from no bytes to the whole stream.
    expectSameSteps(Bytes(stream.begin(), stream.begin() + random() % (stream.size() + 1)),
                    decisions);
    Bytes flipped = stream;
    flipped[random() % flipped.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    expectSameSteps(flipped, decisions);
    // Lengths run from 0 to 10 here and 0 to 8 for the zeros, so some streams end within the
    // initial four-byte load.
    expectSameSteps(randomBytes(seed % 11, seed + 500), decisions);
    expectSameSteps(Bytes(seed % 9, 0), decisions);
  }
}

}  // namespace
