#pragma once
// A context model kept as four plain arrays and updated step by step, to check the packed
// tables and the eight-wide searches of the program against.

#include <cstdint>

namespace ondrel_testing {

struct PlainContext {
  std::uint16_t freq[258];
  std::uint16_t cumFreq[258];
  std::uint16_t indexToChar[258];
  std::uint16_t charToIndex[256];

  PlainContext() {
    freq[0] = 0;
    for (int i = 1; i <= 257; ++i) freq[i] = 1;
    for (int i = 0; i <= 257; ++i) cumFreq[i] = static_cast<std::uint16_t>(257 - i);
    for (int c = 0; c < 256; ++c) {
      charToIndex[c] = static_cast<std::uint16_t>(c + 1);
      indexToChar[c + 1] = static_cast<std::uint16_t>(c);
    }
  }

  void update(int s) {
    if (cumFreq[0] == 16383) {
      unsigned sum = 0;
      for (int i = 257; i >= 0; --i) {
        cumFreq[i] = static_cast<std::uint16_t>(sum);
        freq[i] = static_cast<std::uint16_t>((freq[i] + 1) / 2);
        sum += freq[i];
      }
    }
    int i = s;
    while (freq[i] == freq[i - 1]) --i;
    freq[i] += 1;
    if (i < s) {
      std::uint16_t a = indexToChar[i];
      std::uint16_t b = indexToChar[s];
      indexToChar[i] = b;
      indexToChar[s] = a;
      charToIndex[a] = static_cast<std::uint16_t>(s);
      charToIndex[b] = static_cast<std::uint16_t>(i);
    }
    for (int j = 0; j < i; ++j) cumFreq[j] += 1;
  }
};

}  // namespace ondrel_testing
