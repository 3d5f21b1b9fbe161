// melskorin hands out rows in the order contexts first occur. Over data that reaches tens of
// thousands of contexts, its predictions must match a model that keeps every context's counts
// apart by the context's own number.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/counts.hpp"
#include "melskorin/melskorin_model.hpp"

namespace {

struct KeyedModel {
  std::unordered_map<std::uint32_t, std::uint32_t> counts;  // (context << 8 | c0) -> n0 | n1 << 16
  std::uint32_t context = 0;
  std::uint32_t c0 = 1;

  unsigned predict() {
    std::uint32_t e = counts[context << 8 | c0];
    return core::countPrediction(e & 0xffff, e >> 16);
  }
  void update(int y) {
    std::uint32_t& e = counts[context << 8 | c0];
    std::uint32_t n0 = (e & 0xffff) + (y ? 0 : 1), n1 = (e >> 16) + (y ? 1 : 0);
    if (n0 > 65534 || n1 > 65534) {
      n0 >>= 1;
      n1 >>= 1;
    }
    e = n0 | n1 << 16;
    c0 = 2 * c0 + static_cast<std::uint32_t>(y);
  }
  void byteUpdate(std::uint8_t b) {
    context = (((context >> 12) & 15) << 16) | ((context & 255) << 8) | b;
    c0 = 1;
  }
};

TEST(MelskorinRows, PredictionsMatchCountsKeptByContext) {
  // Random bytes reach a new context almost every byte; a skewed stretch revisits old ones.
  std::mt19937 rng(11);
  std::vector<std::uint8_t> data(120000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i < 60000 ? rng() : rng() % 7 * 37);
  melskorin::WideOrder2Model model;
  KeyedModel reference;
  for (std::size_t i = 0; i < data.size(); ++i) {
    for (int k = 7; k >= 0; --k) {
      int y = (data[i] >> k) & 1;
      ASSERT_EQ(model.predict(), reference.predict()) << "byte " << i << " bit " << k;
      model.update(y);
      reference.update(y);
    }
    model.byteUpdate(data[i]);
    reference.byteUpdate(data[i]);
  }
  EXPECT_GT(model.rowsUsed, 50000u);
}

}  // namespace
