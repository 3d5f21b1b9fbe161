// melskor hands out heads and sub-rows in the order their contexts and nodes first occur. Over
// data that reaches every head and every sub-row, its predictions must match a table that keeps
// the counts of each context and node at their own place.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "melskor/melskor_model.hpp"
#include "tests/support/placed_counts.hpp"

namespace {

std::uint32_t nextContext(std::uint32_t context, std::uint8_t b) {
  return (context << 8 | b) & 0xffff;  // the last two bytes
}
using PlainModel = testing_support::PlacedCounts<std::vector<std::uint32_t>, nextContext>;

TEST(MelskorRows, PredictionsMatchCountsKeptInPlace) {
  // Every pair of bytes followed by a byte of every high half: all 65,536 heads and all 2^20
  // sub-rows are handed out, the last numbers included. Then a stretch that revisits old ones
  // often enough to halve counts.
  std::vector<std::uint8_t> data;
  for (unsigned pair = 0; pair < 65536; ++pair)
    for (unsigned high = 0; high < 16; ++high)
      for (unsigned b : {pair >> 8, pair & 255, high << 4 | (pair * 7 + high) % 16})
        data.push_back(static_cast<std::uint8_t>(b));
  for (unsigned i = 0; i < 240000; ++i)
    data.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? 0x41 : 0x40));
  melskor::Order2Model model;
  PlainModel reference;
  reference.counts.resize(std::size_t{1} << 24);
  testing_support::expectSamePredictions(model, reference, data);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(model.rowsUsed, 65536u);
  EXPECT_EQ(model.subsUsed, std::uint32_t{1} << 20);
}

}  // namespace
