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

// The encoder's step at the split point: a 1 keeps the lower part [x1, xmid], a 0 the upper part
// [xmid + 1, x2].
inline void keepPart(int y, std::uint32_t xmid, std::uint32_t& x1, std::uint32_t& x2) {
  if (y)
    x2 = xmid;
  else
    x1 = xmid + 1;
}

// The decoder's decision at the split point: a code value at or below xmid is a 1, which keeps
// the lower part [x1, xmid]; a 0 keeps [xmid + 1, x2].
inline int decideAtSplit(std::uint32_t xmid, std::uint32_t x, std::uint32_t& x1,
                         std::uint32_t& x2) {
  if (x <= xmid) {
    x2 = xmid;
    return 1;
  }
  x1 = xmid + 1;
  return 0;
}

}  // namespace core
