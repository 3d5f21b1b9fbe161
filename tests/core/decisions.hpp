#pragma once
// What the coder tests feed the coders: decisions (a bit and the probability it was coded with)
// and a sink that keeps the bytes written.

#include <cstdint>
#include <vector>

namespace testing_support {

struct ByteSink {
  std::vector<std::uint8_t> bytes;
  void put(std::uint8_t b) { bytes.push_back(b); }
};

struct Decision {
  int y;
  unsigned p;
};

}  // namespace testing_support
