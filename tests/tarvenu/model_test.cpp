// tarvenu's model: the wrapping count rule, slot allocation and copying, use counts, recycling.

#include "tarvenu/tarvenu_model.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "tests/core/plain_byte_coder.hpp"
#include "tests/support/run.hpp"
#include "tests/tarvenu/plain_model.hpp"

namespace {

using tarvenu::CountPair16;
using tarvenu::SlotPoolModel;

// Codes one byte as the framing does: an end flag of 0, eight bits, then the context step.
void learnByte(SlotPoolModel& m, std::uint8_t c) {
  m.update(0);
  for (int i = 7; i >= 0; --i) m.update((c >> i) & 1);
  m.nextByte(c);
}

TEST(TarvenuModel, LearningHalvesTheOppositeCountAndWraps) {
  const struct {
    CountPair16 before;
    int bit;
    CountPair16 after;
  } cases[] = {
      {{3, 65535}, 1, {1, 0}},
      {{3, 65535}, 0, {4, 32767}},
      {{65535, 8}, 0, {0, 4}},
      {{5, 10}, 1, {2, 11}},
  };
  for (const auto& c : cases) {
    CountPair16 p = c.before;
    tarvenu::learnWrapping(p, c.bit);
    EXPECT_EQ(p.count0, c.after.count0) << c.before.count0 << "," << c.before.count1 << " +" << c.bit;
    EXPECT_EQ(p.count1, c.after.count1) << c.before.count0 << "," << c.before.count1 << " +" << c.bit;
  }
}

TEST(TarvenuModel, SlotsAreAllocatedInOrderAndStartAsCopiesOfTheirParents) {
  SlotPoolModel m;
  // Before the first byte only slot 0 learns.
  learnByte(m, 'a');
  EXPECT_EQ(m.slots[0].count0, 1);  // the end flag's pair
  EXPECT_EQ(m.slotIndex[1 + 'a'], 1u);
  EXPECT_EQ(m.slotIndex[257 + 'a'], 2u);
  EXPECT_EQ(m.slotIndex[65793 + 'a'], 3u);
  EXPECT_EQ(m.slotUse[1], 1);
  EXPECT_EQ(m.slotUse[2], 1);  // one order-3 slot made from it
  EXPECT_EQ(m.slotUse[3], 0);
  EXPECT_EQ(m.predictContext, 0u);  // new contexts do not predict the next byte
  // Each copies slot 0's learned counts.
  for (std::uint32_t s = 1; s <= 3; ++s)
    for (std::uint32_t n = 0; n < SlotPoolModel::kSlotPairs; ++n) {
      ASSERT_EQ(m.slot(s)[n].count0, m.slots[n].count0) << s << " " << n;
      ASSERT_EQ(m.slot(s)[n].count1, m.slots[n].count1) << s << " " << n;
    }

  learnByte(m, 'b');
  EXPECT_EQ(m.slotIndex[1 + 'b'], 4u);
  EXPECT_EQ(m.slotIndex[257 + 'b' + 256 * 'a'], 5u);
  EXPECT_EQ(m.slotIndex[65793 + 'b' + 256 * 'a'], 6u);
  EXPECT_EQ(m.allocCursor, 6u);
  // 'b' was coded by slot 0 and learned by the order-2 and order-3 slots of "a" (2 and 3), so
  // the new order-2 slot 5 copies order-1 slot 4, which copied slot 0 after 'b'.
  EXPECT_EQ(m.slot(5)[0].count0, m.slots[0].count0);
  EXPECT_EQ(m.slots[0].count0, 2);
  EXPECT_EQ(m.slot(2)[0].count0, 2);
  EXPECT_EQ(m.slot(6)[0].count0, 2);

  // Seen contexts predict: after "ab a" the order-2 context "ba" is new, order 1 "a" is known.
  learnByte(m, 'a');
  EXPECT_EQ(m.predictContext, 1u + 'a');
  EXPECT_EQ(m.learnerCount, 3);
  learnByte(m, 'b');  // "ab" seen before at order 2; "bab" is new at order 3
  EXPECT_EQ(m.predictContext, 257u + 'b' + 256 * 'a');
  EXPECT_EQ(m.learnerCount, 2);
  learnByte(m, 'a');  // "aba" seen at order 3
  EXPECT_EQ(m.predictContext, 65793u + 'a' + 256 * 'b' + 65536 * 'a');
  EXPECT_EQ(m.learnerCount, 2);
}

TEST(TarvenuModel, AnOrder2SlotIsFreeAgainAfter256Children) {
  SlotPoolModel m;
  const std::uint8_t a = 'x', b = 'y';
  learnByte(m, a);
  learnByte(m, b);
  std::uint32_t parent = m.slotIndex[257 + b + 256 * a];
  ASSERT_NE(parent, 0u);
  EXPECT_EQ(m.slotUse[parent], 1);  // order-3 context (0, x, y)
  for (int k = 1; k < 256; ++k) {
    m.nextByte(static_cast<std::uint8_t>(k));
    m.nextByte(a);
    m.nextByte(b);
    std::uint8_t expected = static_cast<std::uint8_t>(k + 1);
    ASSERT_EQ(m.slotUse[parent], expected) << k;
  }
  EXPECT_EQ(m.slotUse[parent], 0);
  EXPECT_EQ(m.slotIndex[257 + b + 256 * a], parent);  // entries are never cleared

  // The cyclic search hands it out again once it comes round.
  std::uint32_t start = m.allocCursor;
  bool reused = false;
  for (std::uint32_t k = 0; k < SlotPoolModel::kSlots + 1 && !reused; ++k) {
    std::uint32_t s = m.findFreeSlot();
    reused = s == parent;
  }
  EXPECT_TRUE(reused) << "search from " << start;
}

TEST(TarvenuModel, BinariesRecycleSlots) {
  // Counts the slots that the bytes of 6 MiB of binary-like data request (up to three per byte,
  // one search each) and sees the cursor wrap past the end of the pool. The program's round trip
  // of the same data is in tarvenu_test.cpp.
  const testing_support::Bytes data = testing_support::binaryLike(6 << 20, 9);
  bool recycled = false;
  SlotPoolModel m;
  std::uint64_t searches = 0;
  for (std::uint8_t c : data) {
    std::uint32_t before = m.allocCursor;
    bool o1 = m.slotIndex[1 + c] == 0;
    bool o2 = m.slotIndex[257 + c + 256 * m.c1] == 0;
    bool o3 = m.slotIndex[65793 + c + 256 * m.c1 + 65536 * m.c2] == 0;
    m.nextByte(c);
    searches += o1 + o2 + o3;
    if (m.allocCursor < before) recycled = true;
  }
  ASSERT_GT(searches, SlotPoolModel::kSlots);
  EXPECT_TRUE(recycled);
}

// The known stream that the program's test expects is rebuilt here from the plain model and the
// plain coder under the settle-all rule.
TEST(TarvenuModel, ThePlainModelMakesTheKnownStream) {
  tarvenu_testing::PlainSlotPoolModel model;
  const testing_support::Bytes stream =
      testing_support::plainEndFlagStream(model, testing_support::mixedTestData(), false);
  EXPECT_EQ(stream.size(), tarvenu_testing::kMixedStreamSize);
  EXPECT_EQ(testing_support::fnv1a(stream), tarvenu_testing::kMixedStreamHash);
}

TEST(TarvenuModel, EndFlagCountWrapsInALongRun) {
  SlotPoolModel m;
  std::uint32_t wraps = 0;
  for (int i = 0; i < 70000; ++i) {
    std::uint16_t before = m.learners[0][0].count0;
    learnByte(m, 'a');
    if (i >= 3) {
      // The order-3 context "aaa" predicts; its end-flag count of zeros grows by one per byte.
      ASSERT_EQ(m.predictContext, 65793u + 'a' * 65793u) << i;
      std::uint16_t after = m.learners[0][0].count0;
      ASSERT_EQ(after, static_cast<std::uint16_t>(before + 1)) << i;
      wraps += after == 0;
    }
  }
  EXPECT_EQ(wraps, 1u);
}

}  // namespace
