// tarvena's model: the learning rule, the 19-bit context and the division-free prediction.

#include "programs/tarvena/tarvena_model.hpp"

#include <gtest/gtest.h>

#include <random>

#include "programs/tarvel/tarvel_model.hpp"

namespace {

using tarvena::CountPair16;

TEST(TarvenaModel, LearningHalvesTheOppositeCountAndCapsAt65535) {
  const struct {
    CountPair16 before;
    int bit;
    CountPair16 after;
  } cases[] = {
      {{5, 10}, 1, {2, 11}},       {{5, 10}, 0, {6, 5}},
      {{0, 65534}, 1, {0, 32767}}, {{65534, 9}, 0, {32767, 4}},
      {{1, 0}, 1, {0, 1}},         {{0, 0}, 0, {1, 0}},
  };
  for (const auto& c : cases) {
    CountPair16 p = c.before;
    tarvena::learnHalvingOpposite(p, c.bit);
    EXPECT_EQ(p.count0, c.after.count0) << c.before.count0 << "," << c.before.count1 << " +" << c.bit;
    EXPECT_EQ(p.count1, c.after.count1) << c.before.count0 << "," << c.before.count1 << " +" << c.bit;
  }
}

TEST(TarvenaModel, ContextIsTwoBytesAndTheTopThreeBitsOfTheThird) {
  auto contextAfter = [](std::initializer_list<std::uint8_t> bytes) {
    tarvena::Order19Model model;
    for (std::uint8_t b : bytes) model.nextByte(b);
    EXPECT_EQ(model.row, model.counts + std::size_t{model.context} * tarvena::Order19Model::kRowPairs);
    return model.context;
  };
  EXPECT_EQ(contextAfter({}), 0u);
  EXPECT_EQ(contextAfter({0x34}), 0x34u);
  EXPECT_EQ(contextAfter({0x12, 0x34}), 0x1234u);
  EXPECT_EQ(contextAfter({0xe5, 0x12, 0x34}), 0x71234u);
  // Only the third byte back's top three bits count, and nothing older.
  EXPECT_EQ(contextAfter({0xff, 0xe0, 0x12, 0x34}), contextAfter({0xff, 0xfc, 0x12, 0x34}));
  EXPECT_EQ(contextAfter({0x00, 0xe0, 0x12, 0x34}), contextAfter({0xe0, 0x12, 0x34}));
  EXPECT_NE(contextAfter({0xc0, 0x12, 0x34}), contextAfter({0xe0, 0x12, 0x34}));
}

TEST(TarvenaModel, PredictionEqualsTheIntegerDivision) {
  auto check = [](std::uint32_t n0, std::uint32_t n1) {
    ASSERT_EQ(tarvena::predictCounts16(n0, n1), tarvel::predictFromCounts(n0, n1)) << n0 << "," << n1;
  };
  // Every pair with one count below 256 (every denominator, many numerators), every pair of
  // the largest counts, and random pairs.
  for (std::uint32_t small = 0; small < 256; ++small)
    for (std::uint32_t any = 0; any < 65536; ++any) {
      check(small, any);
      check(any, small);
    }
  for (std::uint32_t n0 = 65000; n0 < 65536; ++n0)
    for (std::uint32_t n1 = 65000; n1 < 65536; ++n1) check(n0, n1);
  std::mt19937 rng(1);
  for (int i = 0; i < 1000000; ++i) check(rng() & 0xffff, rng() & 0xffff);
}

}  // namespace
