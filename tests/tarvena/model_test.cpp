// tarvena's model: the learning rule and the 19-bit context.

#include "tarvena/tarvena_model.hpp"

#include <gtest/gtest.h>

#include "tests/core/plain_byte_coder.hpp"
#include "tests/support/data.hpp"
#include "tests/tarvena/plain_model.hpp"

namespace {

using tarvena::CountPair16;

// The coded bit's count gains one and the other is halved, rounding down: {5, 10} with a 1 gives
// {2, 11}. A count that reaches 65535 is halved at once, so 65534 + 1 ends as 32767.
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

// The known stream that the program's test expects is rebuilt here from the plain model and the
// plain coder under the one-per-bit rule.
TEST(TarvenaModel, ThePlainModelMakesTheKnownStream) {
  tarvena_testing::PlainOrder19Model model;
  const testing_support::Bytes stream =
      testing_support::plainEndFlagStream(model, testing_support::mixedTestData(), true);
  EXPECT_EQ(stream.size(), tarvena_testing::kMixedStreamSize);
  EXPECT_EQ(testing_support::fnv1a(stream), tarvena_testing::kMixedStreamHash);
}

TEST(TarvenaModel, ContextIsTwoBytesAndTheTopThreeBitsOfTheThird) {
  auto contextAfter = [](std::initializer_list<std::uint8_t> bytes) {
    tarvena::Order19Model model;
    for (std::uint8_t b : bytes) model.nextByte(b);
    // The row pointer must agree with the context. EXPECT is needed here, as ASSERT's bare return
    // does not compile in a lambda that returns a value.
    EXPECT_EQ(model.row, model.counts + std::size_t{model.context()} * tarvena::Order19Model::kRowPairs);
    return model.context();
  };
  EXPECT_EQ(contextAfter({}), 0u);
  EXPECT_EQ(contextAfter({0x34}), 0x34u);
  EXPECT_EQ(contextAfter({0x12, 0x34}), 0x1234u);
  // 0xe5 is 11100101 in binary; its top three bits, 7, sit above the sixteen bits of 0x1234.
  EXPECT_EQ(contextAfter({0xe5, 0x12, 0x34}), 0x71234u);
  // Only the third byte back's top three bits count, and nothing older.
  EXPECT_EQ(contextAfter({0xff, 0xe0, 0x12, 0x34}), contextAfter({0xff, 0xfc, 0x12, 0x34}));
  EXPECT_EQ(contextAfter({0x00, 0xe0, 0x12, 0x34}), contextAfter({0xe0, 0x12, 0x34}));
  // These differ in the lowest kept bit: 6 against 7, so 0x61234 against 0x71234.
  EXPECT_NE(contextAfter({0xc0, 0x12, 0x34}), contextAfter({0xe0, 0x12, 0x34}));
}

}  // namespace
