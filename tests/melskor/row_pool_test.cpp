// melskor hands out heads and sub-rows in the order their contexts and nodes first occur. Over
// data that reaches every head and every sub-row, its predictions must match a table that keeps
// the counts of each context and node at their own place.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/counts.hpp"
#include "melskor/melskor_model.hpp"

namespace {

struct PlainModel {
  std::vector<std::uint32_t> counts = std::vector<std::uint32_t>(std::size_t{1} << 24);
  std::uint32_t context = 0;  // the last two bytes
  std::uint32_t c0 = 1;

  unsigned predict() const {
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
    context = (context << 8 | b) & 0xffff;
    c0 = 1;
  }
};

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
  EXPECT_EQ(model.rowsUsed, 65536u);
  EXPECT_EQ(model.subsUsed, std::uint32_t{1} << 20);
}

}  // namespace
