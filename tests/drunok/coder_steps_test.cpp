// The coder steps that drunok's and drunel's loops keep in local variables, against the coder's
// own encodeBit and decodeBit: the same stream, the same bits, and a coder that can be taken up
// and left again in the middle of a stream.

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <utility>
#include <vector>

#include "coders/byte_coder.hpp"
#include "tests/core/coder_files.hpp"

namespace {

using testing_support::Bytes;
using Steps = std::vector<std::pair<int, unsigned>>;  // (bit, probability)

// Random decisions, with the corners of the split among them: a certain 1 (p = 0 leaves no
// width, so four bytes settle at once), p = 4095 against a 0, and even odds.
Steps mixedSteps(unsigned seed) {
  std::mt19937 rng(seed);
  Steps steps;
  for (int i = 0; i < 20000; ++i) {
    switch (rng() % 8) {
      case 0: steps.push_back({1, 0}); break;
      case 1: steps.push_back({0, 4095}); break;
      case 2: steps.push_back({static_cast<int>(rng() & 1), 2048}); break;
      default: {
        unsigned p = rng() % 4096;
        steps.push_back({(rng() % 4096) < p ? 1 : 0, p});  // mostly the likely bit
      }
    }
  }
  return steps;
}

// Encodes with encodeBit, or with the local steps from `from` on, left and taken up again every
// `stretch` steps.
template <core::ShiftRule Rule>
Bytes encode(const Steps& steps, std::size_t from, std::size_t stretch) {
  return testing_support::encodeToBytes([&](core::OutputFile& out) {
    core::ByteCoder<Rule> coder;
    coder.initCompress(out);
    for (std::size_t i = 0; i < steps.size() && i < from; ++i)
      coder.encodeBit(steps[i].first, steps[i].second);
    for (std::size_t i = from; i < steps.size();) {
      auto e = coder.encoding();
      for (std::size_t end = i + stretch; i < steps.size() && i < end; ++i)
        e.bit(steps[i].first ? ~0u : 0u, steps[i].second);
      coder.resume(e);
    }
    coder.flush();
  });
}

template <core::ShiftRule Rule>
std::vector<int> decode(const Bytes& stream, const Steps& steps, std::size_t from,
                        std::size_t stretch) {
  std::vector<int> bits;
  testing_support::decodeFromBytes(stream, [&](core::InputFile& in) {
    core::ByteCoder<Rule> coder;
    coder.initDecompress(in);
    for (std::size_t i = 0; i < steps.size() && i < from; ++i)
      bits.push_back(coder.decodeBit(steps[i].second));
    for (std::size_t i = from; i < steps.size();) {
      auto d = coder.decoding();
      for (std::size_t end = i + stretch; i < steps.size() && i < end; ++i) {
        std::uint32_t one = d.bit(steps[i].second);
        EXPECT_TRUE(one == 0 || one == ~0u) << i;
        bits.push_back(static_cast<int>(one & 1));
      }
      coder.resume(d);
    }
  });
  return bits;
}

template <core::ShiftRule Rule>
void expectLocalStepsAsCoder(unsigned seed) {
  Steps steps = mixedSteps(seed);
  std::vector<int> wanted;
  for (auto [y, p] : steps) wanted.push_back(y);
  Bytes reference = encode<Rule>(steps, steps.size(), 1);  // encodeBit throughout
  struct Case {
    std::size_t from, stretch;
  };
  for (Case c : {Case{0, steps.size()}, Case{777, 1000}, Case{5, 1}}) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << ", stretch " << c.stretch);
    EXPECT_EQ(encode<Rule>(steps, c.from, c.stretch), reference);
    EXPECT_EQ(decode<Rule>(reference, steps, c.from, c.stretch), wanted);
  }
}

TEST(CoderSteps, LocalStepsWriteAndReadTheCodersOwnStream) {
  expectLocalStepsAsCoder<core::ShiftRule::SettleAll>(5);
  expectLocalStepsAsCoder<core::ShiftRule::OnePerBit>(6);
}

}  // namespace
