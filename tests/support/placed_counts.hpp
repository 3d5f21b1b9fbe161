#pragma once
// The plain version of the count models that place their rows in order of first use: a pair
// of 16-bit counts for each context and node of the byte at its own place, halved when one
// reaches 65,535, and the prediction divided out each time.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/counts.hpp"

namespace testing_support {

// Store: indexed by context * 256 + node, zero for pairs never learned (a map, or a vector
// sized for every context). Next: the context after a byte.
template <class Store, std::uint32_t (*Next)(std::uint32_t context, std::uint8_t b)>
struct PlacedCounts {
  Store counts;  // count0 + 65536 * count1
  std::uint32_t context = 0;
  std::uint32_t c0 = 1;

  unsigned predict() {
    std::uint32_t e = counts[context << 8 | c0];
    return core::countPrediction(e & 0xffff, e >> 16);
  }
  void update(int y) {
    auto& e = counts[context << 8 | c0];
    std::uint32_t n0 = (e & 0xffff) + (y ? 0 : 1), n1 = (e >> 16) + (y ? 1 : 0);
    if (n0 > 65534 || n1 > 65534) {
      n0 >>= 1;
      n1 >>= 1;
    }
    e = n0 | n1 << 16;
    c0 = 2 * c0 + static_cast<std::uint32_t>(y);
  }
  void byteUpdate(std::uint8_t b) {
    context = Next(context, b);
    c0 = 1;
  }
};

// Codes data bit by bit with model and reference, which must predict alike at every bit.
template <class Model, class Reference>
void expectSamePredictions(Model& model, Reference& reference,
                           const std::vector<std::uint8_t>& data) {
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
}

}  // namespace testing_support
