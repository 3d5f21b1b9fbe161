// The mirrored-history model against a plain transcription of its rules, with the table
// indexed by the two histories themselves.

#include "drunis/mirrored_history_model.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/run.hpp"

namespace {

struct PlainMirroredModel {
  core::Table<std::uint8_t> counts = core::zeroTable<std::uint8_t>(std::size_t{1} << 28, "reference counts");
  std::uint32_t index1 = 0, index0 = 0;

  unsigned predict() const {
    return (4096u * counts[index1] + 4096u) / (counts[index0] + counts[index1] + 2u);
  }
  void update(int y) {
    std::uint32_t& mine = y ? index1 : index0;
    std::uint32_t& other = y ? index0 : index1;
    counts[mine] = static_cast<std::uint8_t>(counts[mine] + 8);
    if (counts[mine] > 247) {
      counts[mine] >>= 1;
      counts[other] >>= 1;
    }
    mine = (mine >> 1) + (1u << 27);
    other >>= 1;
  }
};

TEST(MirroredHistoryModel, AgreesWithThePlainRules) {
  std::vector<std::vector<int>> sequences;
  sequences.emplace_back(2000, 0);
  sequences.emplace_back(2000, 1);
  std::vector<int> mixed;
  for (auto b : testing_support::randomBytes(8000, 4))
    for (int i = 7; i >= 0; --i) mixed.push_back((b >> i) & 1);
  for (int round = 0; round < 30; ++round) mixed.insert(mixed.end(), 20 + round * 11, round & 1);
  sequences.push_back(mixed);
  for (const auto& bits : sequences) {
    auto pages = drunis::MirroredHistoryModel::makePages();
    drunis::MirroredHistoryModel fast(pages);
    PlainMirroredModel plain;
    for (std::size_t i = 0; i < bits.size(); ++i) {
      ASSERT_EQ(fast.predict(), plain.predict()) << "bit " << i;
      fast.update(bits[i]);
      plain.update(bits[i]);
    }
  }
}

TEST(MirroredHistoryModel, CountAbove247IsHalvedWithTheOtherCount) {
  // 28 ones raise 28 distinct cells to 8 and leave index1 all ones and index0 at 0, whose cell
  // (the shared start cell) holds 8. The 31st further one lifts the all-ones cell to 248: it is
  // stored as 124 and the zero-count cell drops to 4.
  auto pages = drunis::MirroredHistoryModel::makePages();
  drunis::MirroredHistoryModel m(pages);
  const auto cell = [&](std::uint32_t i) {
    return m.counts[m.placed(drunis::MirroredHistoryModel::slot(i))];
  };
  for (int i = 0; i < 28 + 30; ++i) m.update(1);
  EXPECT_EQ(m.index1, (1u << 28) - 1);
  EXPECT_EQ(m.index0(), 0u);
  EXPECT_EQ(cell(m.index1), 240u);
  EXPECT_EQ(cell(m.index0()), 8u);
  m.update(1);
  EXPECT_EQ(cell(m.index1), 124u);
  EXPECT_EQ(cell(m.index0()), 4u);
  EXPECT_EQ(m.predict(), 4096u * 125 / 130);
}

}  // namespace
