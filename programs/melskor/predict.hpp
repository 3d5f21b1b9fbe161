#pragma once
// The prediction shared by the count models: the probability of a 1, scaled by 4096, from the
// zeros and ones counted in a context, (4096 * count1 + 4096) / (count0 + count1 + 2) rounded
// down. A fresh pair gives 2048.

#include <cstdint>

namespace melskor {

inline unsigned predictFromCounts(std::uint32_t count0, std::uint32_t count1) {
  return (4096 * count1 + 4096) / (count0 + count1 + 2);
}

}  // namespace melskor
