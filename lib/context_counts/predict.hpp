#pragma once
// The prediction shared by the count models: the probability of a 1, scaled by 4096, from the
// zeros and ones counted in a context, (4096 * count1 + 4096) / (count0 + count1 + 2) rounded
// down. A fresh pair gives 2048.

#include <cstdint>

namespace melskor {

// A pair of 16-bit counts after one more decision y: both are halved when one reaches 65,535.
struct LearnedPair {
  std::uint32_t count0, count1;
};
inline LearnedPair learnPair(std::uint32_t count0, std::uint32_t count1, int y) {
  auto one = static_cast<std::uint32_t>(y);
  std::uint32_t n0 = count0 + (one ^ 1), n1 = count1 + one;
  if (n0 > 65534 || n1 > 65534) [[unlikely]] {
    n0 >>= 1;
    n1 >>= 1;
  }
  return {n0, n1};
}

inline unsigned predictFromCounts(std::uint32_t count0, std::uint32_t count1) {
  return (4096 * count1 + 4096) / (count0 + count1 + 2);
}

}  // namespace melskor
