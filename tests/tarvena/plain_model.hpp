#pragma once
// tarvena's model written plainly: a pair of 16-bit counts for every 19-bit context and node,
// kept in a map so that only the pairs a run reaches exist, and the division of the count
// formula at every prediction. The known stream of the program's tests is this model's.

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace tarvena_testing {

// Size and FNV-1a hash of this model's stream of testing_support::mixedTestData().
inline constexpr std::size_t kMixedStreamSize = 12242;
inline constexpr std::uint64_t kMixedStreamHash = 0x2e6538083681af38u;

struct PlainOrder19Model {
  struct Pair {
    std::uint16_t count0 = 0, count1 = 0;
  };
  std::unordered_map<std::uint32_t, Pair> pairs;  // context * 512 + node
  std::uint32_t b1 = 0, b2 = 0, b3 = 0;           // the last three bytes, newest first
  std::uint32_t node = 1;

  std::uint32_t context() const { return b1 + 256 * b2 + 65536 * (b3 >> 5); }
  Pair& pair() { return pairs[context() * 512 + node]; }

  unsigned predict() {
    const Pair& p = pair();
    return (4096u * p.count1 + 4096u) / (p.count0 + p.count1 + 2u);
  }

  void update(int y) {
    Pair& p = pair();
    std::uint16_t& grown = y ? p.count1 : p.count0;
    std::uint16_t& other = y ? p.count0 : p.count1;
    ++grown;
    other >>= 1;
    if (grown == 65535) grown = 32767;
    node = 2 * node + static_cast<std::uint32_t>(y);
    if (node >= 512) node = 1;
  }

  void nextByte(std::uint8_t c) {
    b3 = b2;
    b2 = b1;
    b1 = c;
  }
};

}  // namespace tarvena_testing
