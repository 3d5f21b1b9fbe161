// The packed frequency tables against the plain step-by-step model.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ondrel/frequency_model.hpp"
#include "tests/ondrel/plain_model.hpp"

using ondrel::ContextModel;
using ondrel_testing::PlainContext;

namespace {

::testing::AssertionResult sameTables(const ContextModel& m, const PlainContext& p) {
  for (int i = 0; i <= 257; ++i) {
    if (m.freq(i) != p.freq[i])
      return ::testing::AssertionFailure()
             << "freq(" << i << ") " << m.freq(i) << " != " << p.freq[i];
    if (m.cumFreq(i) != p.cumFreq[i])
      return ::testing::AssertionFailure()
             << "cumFreq(" << i << ") " << m.cumFreq(i) << " != " << p.cumFreq[i];
  }
  for (int i = 1; i <= 256; ++i)
    if (m.indexToChar(i) != p.indexToChar[i])
      return ::testing::AssertionFailure() << "indexToChar(" << i << ")";
  for (int c = 0; c < 256; ++c)
    if (m.charToIndex(c) != p.charToIndex[c])
      return ::testing::AssertionFailure() << "charToIndex(" << c << ")";
  return ::testing::AssertionSuccess();
}

void learn(ContextModel& m, int c) { ondrel::updateModel(m, m.charToIndex(c)); }

TEST(OndrelModel, ZeroFilledMemoryIsTheStartState) {
  ContextModel m{};
  EXPECT_TRUE(sameTables(m, PlainContext{}));
  EXPECT_EQ(m.cumFreq(0), 257);
  EXPECT_EQ(m.charToIndex(0), 1);
  EXPECT_EQ(m.charToIndex(255), 256);
  EXPECT_EQ(m.freq(257), 1);
}

TEST(OndrelModel, BytesMoveToTheLowestIndexOfTheirCount) {
  struct Step {
    int byte;
    int index;      // index of the byte after the update
    int count;      // its count
    int displaced;  // byte now at its old index (-1: none moved)
    int displacedIndex;
  };
  const Step steps[] = {
      {0x61, 1, 2, 0x00, 98},  // first byte of a fresh context: to index 1, 0x00 to its place
      {0x62, 2, 2, 0x01, 99},  // a different byte next: to index 2
      {0x61, 1, 3, -1, 0},
      {0x62, 2, 3, -1, 0},     // equal to index 1 now, but 0x61 reached 3 first
      {0x62, 1, 4, 0x61, 2},   // walks past the equal count at index 1
      {0x00, 3, 2, 0x02, 98},  // 0x02 stood at index 3
  };
  ContextModel m{};
  PlainContext p;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.byte);
    int before = m.charToIndex(st.byte);
    learn(m, st.byte);
    p.update(p.charToIndex[st.byte]);
    EXPECT_EQ(m.charToIndex(st.byte), st.index);
    EXPECT_EQ(m.indexToChar(st.index), st.byte);
    EXPECT_EQ(m.freq(st.index), st.count);
    if (st.displaced >= 0) {
      EXPECT_EQ(m.indexToChar(before), st.displaced);
      EXPECT_EQ(m.charToIndex(st.displaced), st.displacedIndex);
    }
    EXPECT_TRUE(sameTables(m, p));
  }
}

TEST(OndrelModel, ATotalOf16383IsHalvedBeforeTheNextCount) {
  ContextModel m{};
  learn(m, 'b');
  learn(m, 'b');  // count 3: halves to 2
  while (m.cumFreq(0) < ondrel::MaxFrequency) learn(m, 'a');
  ASSERT_EQ(m.cumFreq(0), 16383);
  EXPECT_EQ(m.charToIndex('a'), 1);
  EXPECT_EQ(m.freq(1), 16383 - 255 - 3);
  EXPECT_EQ(m.freq(2), 3);

  learn(m, 'a');
  EXPECT_EQ(m.freq(1), (16125 + 1) / 2 + 1);
  EXPECT_EQ(m.freq(2), 2);
  for (int i = 3; i <= 257; ++i) ASSERT_EQ(m.freq(i), 1) << i;  // counts of 1 and the end stay 1
  EXPECT_EQ(m.cumFreq(0), 8064 + 2 + 255);
  EXPECT_EQ(m.cumFreq(257), 0);
}

TEST(OndrelModel, LongRunsMatchThePlainModel) {
  // Skewed text-like bytes, every byte value alike, and a handful of bytes: thousands of swaps,
  // several halvings, and bytes from the far end of the start order.
  const struct {
    const char* name;
    int spread;  // bytes drawn from 0..spread-1, geometric when skewed
    bool skewed;
  } runs[] = {{"skewed", 256, true}, {"uniform", 256, false}, {"few", 5, false}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    std::mt19937 rng(7);
    std::geometric_distribution<int> geometric(0.08);
    std::uniform_int_distribution<int> uniform(0, run.spread - 1);
    ContextModel m{};
    PlainContext p;
    for (int n = 0; n < 60000; ++n) {
      int c = run.skewed ? (0xe5 + 37 * std::min(geometric(rng), 255)) & 0xff : uniform(rng);
      ASSERT_EQ(m.charToIndex(c), p.charToIndex[c]) << n;
      learn(m, c);
      p.update(p.charToIndex[c]);
      if (n % 997 == 0) {
        ASSERT_TRUE(sameTables(m, p)) << n;
      }
    }
    EXPECT_TRUE(sameTables(m, p));
  }
}

TEST(OndrelModel, SearchFindsTheSymbolOfEveryTarget) {
  // Both the product test of the first group and the bounded scan behind it, over code values
  // at the edges of each share and ranges from the smallest after a shift to the full 65536.
  ContextModel m{};
  PlainContext p;
  std::mt19937 rng(11);
  std::geometric_distribution<int> geometric(0.3);
  for (int n = 0; n < 3000; ++n) {
    int c = std::min(geometric(rng), 255) * 13 & 0xff;
    learn(m, c);
    p.update(p.charToIndex[c]);
  }
  const std::uint32_t total = m.cumFreq(0);
  for (std::uint32_t range : {16385u, 16386u, 30000u, 32768u, 65535u, 65536u}) {
    for (std::uint32_t v = 0; v < range; v += (v < 300 || range - v < 300) ? 1 : 97) {
      std::uint32_t x = (v + 1) * total;
      std::uint32_t target = (x - 1) / range;
      int expected = 1;
      while (p.cumFreq[expected] > target) ++expected;
      ASSERT_EQ(m.firstCumAtMost(x, range), expected) << "range " << range << " value " << v;
    }
  }
}

}  // namespace
