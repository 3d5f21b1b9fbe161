// melsdra's model and decoding loop against plain versions of them: the model that reads the
// followers' pairs ahead must predict exactly as counts indexed by bitState and divided per
// decision do, and the loop must restore what the shared compressing loop wrote.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "coders/bit_coder.hpp"
#include "coders/carry_decoder.hpp"
#include "core/files.hpp"
#include "melsdra/melsdra_model.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

// The model as plainly as it can be written: a pair per bitState, the division per decision.
struct PlainModel {
  std::unordered_map<std::uint32_t, std::uint32_t> count0, count1;
  std::uint32_t bitState = 1;

  unsigned predict() {
    if (bitState == std::uint32_t{1} << 24) return 2048;
    return (4096 * count1[bitState] + 4096) / (count0[bitState] + count1[bitState] + 2);
  }

  void update(int y) {
    if (bitState < std::uint32_t{1} << 24) {
      std::uint32_t& n0 = count0[bitState];
      std::uint32_t& n1 = count1[bitState];
      (y != 0 ? n1 : n0) += 1;
      if (n0 == 255 || n1 == 255) {
        n0 /= 2;
        n1 /= 2;
      }
    }
    bitState = 2 * bitState + static_cast<std::uint32_t>(y);
    if (bitState > std::uint32_t{1} << 24) bitState = 1;
  }
};

void expectSamePredictions(const std::vector<int>& decisions) {
  PlainModel plain;
  melsdra::BitStateModel model;
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    ASSERT_EQ(model.predict(), plain.predict()) << "decision " << i;
    model.update(decisions[i]);
    plain.update(decisions[i]);
  }
  EXPECT_EQ(model.predict(), plain.predict());
}

// Each run starts a fresh table: the model's table is obtained zero-filled per instance.
TEST(MelsdraModel, PredictsAsPlainCounts) {
  struct Case {
    const char* name;
    double ones;  // probability of a 1
    std::size_t length;
  };
  // Skewed runs drive the counts of the states near the root to the halving limit many times
  // over; all-zero runs pass the uncounted 25th decision; balanced runs reach deep states.
  const Case cases[] = {
      {"all zeros", 0.0, 24 * 25 * 40},
      {"all ones", 1.0, 24 * 400},
      {"mostly zeros", 0.02, 200000},
      {"mostly ones", 0.97, 200000},
      {"balanced", 0.5, 200000},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::bernoulli_distribution one(c.ones);
    std::vector<int> decisions(c.length);
    for (int& y : decisions) y = one(random) ? 1 : 0;
    expectSamePredictions(decisions);
  }
  // Stretches of 24 zeros (each followed by the uncounted decision) between random ones, so
  // that the restart after depth 23 and the one after the state 2^24 alternate.
  std::vector<int> mixed;
  for (int k = 0; k < 3000; ++k) {
    int zeros = (random() % 3 == 0) ? 24 : static_cast<int>(random() % 30);
    mixed.insert(mixed.end(), static_cast<std::size_t>(zeros), 0);
    mixed.push_back(1);
  }
  expectSamePredictions(mixed);
}

// The decoder relies on predictions from 1 to 4095: then neither part of a split is empty.
TEST(MelsdraModel, PredictionsStayWithinTheSplitsRange) {
  melsdra::BitStateModel model;
  const std::uint16_t* predictions = model.counts + melsdra::BitStateModel::kPredictions;
  unsigned low = 4096, high = 0;
  for (std::uint32_t n1 = 0; n1 < 255; ++n1)
    for (std::uint32_t n0 = 0; n0 < 255; ++n0) {
      unsigned p = predictions[n0 | n1 << 8];
      ASSERT_EQ(p, (4096 * n1 + 4096) / (n0 + n1 + 2));
      low = std::min(low, p);
      high = std::max(high, p);
    }
  EXPECT_GE(low, 1u);
  EXPECT_LE(high, 4095u);
}

// Both builds of the decoding loop, the one this processor runs and the plain one, restore a
// stream written by the shared compressing loop, and give the same verdict on it cut short.
TEST(MelsdraDecoder, BothBuildsOfTheLoopRestoreTheStream) {
  ScratchDir dir;
  Bytes data;
  std::mt19937 random(5);
  for (int i = 0; i < 60000; ++i)
    data.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? random() : i / 300));
  writeFile(dir.path("plain"), data);
  {
    core::InputFile in;
    core::OutputFile out;
    ASSERT_TRUE(in.open(dir.path("plain").c_str()));
    ASSERT_TRUE(out.open(dir.path("packed").c_str()));
    melsdra::BitStateModel model;
    core::compressBytes(in, out, model);
    out.close();
  }
  Bytes packed = readFile(dir.path("packed"));
  writeFile(dir.path("cut"), Bytes(packed.begin(), packed.begin() + packed.size() / 2));
  auto decode = [&](auto loop, const char* name) {
    core::InputFile in;
    core::OutputFile out;
    EXPECT_TRUE(in.open(dir.path(name).c_str()));
    EXPECT_TRUE(out.open(dir.path("out").c_str()));
    melsdra::BitStateModel model;
    core::RunStatus status = loop(in, out, model, nullptr, nullptr);
    out.close();
    return std::pair{status, readFile(dir.path("out"))};
  };
  auto plain = decode(core::decompressPlain<melsdra::BitStateModel>, "packed");
  EXPECT_EQ(plain.first, core::RunSuccessful);
  EXPECT_TRUE(plain.second == data);
  auto plainCut = decode(core::decompressPlain<melsdra::BitStateModel>, "cut");
  EXPECT_EQ(plainCut.first, core::RunBadInput);
  if (core::haveLzcntAndBmi2()) {
    EXPECT_TRUE(decode(core::decompressModern<melsdra::BitStateModel>, "packed") == plain);
    EXPECT_TRUE(decode(core::decompressModern<melsdra::BitStateModel>, "cut") == plainCut);
  }
}

}  // namespace
