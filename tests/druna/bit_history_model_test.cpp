// The bit-history model against a plain transcription of its rules (table indexed by the
// history itself, the two successor tests made one after the other), and the fast division of
// the shared prediction against the plain one.

#include "druna/bit_history_model.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/counts.hpp"
#include "tests/support/run.hpp"

namespace {

struct PlainBitHistoryModel {
  struct Entry {
    std::uint8_t zeroCount, oneCount;
  };
  core::Table<Entry> counts = core::zeroTable<Entry>(std::size_t{1} << 27, "reference counts");
  std::uint32_t history = 0;

  static bool empty(const Entry& e) { return e.zeroCount == 0 && e.oneCount == 0; }

  unsigned predict() const {
    const Entry& e = counts[history];
    return (4096u * e.oneCount + 4096u) / (e.zeroCount + e.oneCount + 2u);
  }

  void update(int y) {
    Entry& e = counts[history];
    std::uint8_t& mine = y ? e.oneCount : e.zeroCount;
    std::uint8_t& other = y ? e.zeroCount : e.oneCount;
    other >>= 1;
    if (++mine == 255) {
      mine = 127;
      other >>= 1;
    }
    history = (history >> 1) + (y ? 1u << 26 : 0u);
    Entry& now = counts[history];
    const Entry& zeroNext = counts[history >> 1];
    const Entry& oneNext = counts[(history >> 1) + (1u << 26)];
    if (empty(zeroNext) && !empty(oneNext))
      now.oneCount = static_cast<std::uint8_t>(now.oneCount * 2);
    if (empty(oneNext) && !empty(zeroNext))
      now.zeroCount = static_cast<std::uint8_t>(now.zeroCount * 2);
  }
};

// Both models see the same bits; every prediction must agree.
void expectSamePredictions(const std::vector<int>& bits, const char* what) {
  auto pages = druna::BitHistoryModel::makePages();
  druna::BitHistoryModel fast(pages);
  PlainBitHistoryModel plain;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    ASSERT_EQ(fast.predict(), plain.predict()) << what << " at bit " << i;
    fast.update(bits[i]);
    plain.update(bits[i]);
  }
  EXPECT_EQ(fast.predict(), plain.predict()) << what << " at the end";
}

std::vector<int> bitsOf(const testing_support::Bytes& bytes) {
  std::vector<int> bits;
  for (auto b : bytes)
    for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);
  return bits;
}

TEST(BitHistoryModel, AgreesWithThePlainRules) {
  // Runs of zeros and ones reach the histories that are their own successors and drive their
  // counts through the doubling wrap and the drop from 255 to 127.
  expectSamePredictions(std::vector<int>(3000, 0), "zeros");
  expectSamePredictions(std::vector<int>(3000, 1), "ones");
  std::vector<int> mixed;
  for (int round = 0; round < 20; ++round) {
    mixed.insert(mixed.end(), 40 + round * 7, round & 1);
    for (int k = 0; k < 30; ++k) mixed.push_back((k * round) % 3 == 0);
  }
  expectSamePredictions(mixed, "runs and patterns");
  expectSamePredictions(bitsOf(testing_support::randomBytes(20000, 3)), "random");
  testing_support::Bytes text;
  for (int i = 0; i < 3000; ++i)
    text.push_back(static_cast<std::uint8_t>("abcab aab  "[i % 11 + (i / 97) % 2]));
  expectSamePredictions(bitsOf(text), "small alphabet");
}

TEST(BitHistoryModel, FirstBitsOfTheByte0x61) {
  auto pages = druna::BitHistoryModel::makePages();
  druna::BitHistoryModel m(pages);
  EXPECT_EQ(m.predict(), 2048u);
  m.update(0);  // history 0 is its own, now seen, zero successor: its zero count doubles to 2
  EXPECT_EQ(m.predict(), 1024u);
}

TEST(CountPredict, FastDivisionIsExact) {
  for (unsigned zero = 0; zero <= 254; ++zero)
    for (unsigned one = 0; one <= 254; ++one)
      ASSERT_EQ(core::predictSmall(zero, one), (4096 * one + 4096) / (zero + one + 2))
          << zero << " " << one;
}

}  // namespace
