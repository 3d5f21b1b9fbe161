// melskorin hands out rows in the order contexts first occur. Over data that reaches tens of
// thousands of contexts, its predictions must match a model that keeps every context's counts
// apart by the context's own number.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "melskorin/melskorin_model.hpp"
#include "tests/support/placed_counts.hpp"

namespace {

// Four bits of the byte before last and the last two bytes.
std::uint32_t nextWideContext(std::uint32_t context, std::uint8_t b) {
  return (((context >> 12) & 15) << 16) | ((context & 255) << 8) | b;
}
using KeyedModel = testing_support::PlacedCounts<std::unordered_map<std::uint32_t, std::uint32_t>,
                                                 nextWideContext>;

TEST(MelskorinRows, PredictionsMatchCountsKeptByContext) {
  // Random bytes reach a new context almost every byte; a skewed stretch revisits old ones.
  std::mt19937 rng(11);
  std::vector<std::uint8_t> data(120000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i < 60000 ? rng() : rng() % 7 * 37);
  melskorin::WideOrder2Model model;
  KeyedModel reference;
  testing_support::expectSamePredictions(model, reference, data);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GT(model.rowsUsed, 50000u);
}

}  // namespace
