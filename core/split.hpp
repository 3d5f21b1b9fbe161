#pragma once
// The split point of both binary coders.

#include <cstdint>

#include "core/errors.hpp"

namespace core {

// The width is shifted right by 12 before the multiply, so the product fits in 32 bits; the
// lower part, of about p/4096 of the width, belongs to a 1. A breach of lo <= xmid < hi means a
// model returned a probability out of range.
inline std::uint32_t splitInterval(std::uint32_t lo, std::uint32_t hi, unsigned p) {
  std::uint32_t below = ((hi - lo) >> 12) * p;
  // lo <= xmid < hi, as one unsigned comparison of the distances from lo.
  if (below >= hi - lo) [[unlikely]]
    splitBroken();
  return lo + below;
}

}  // namespace core
