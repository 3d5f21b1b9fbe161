#pragma once
// The byte-output coder's encoder written plainly, bit by bit, with both shift rules: the
// reference that the plain models' streams are made with.

#include <cstdint>
#include <vector>

namespace testing_support {

struct PlainByteEncoder {
  bool onePerBit;  // at most one byte moved out per coded bit (else: every settled byte)
  std::uint32_t x1 = 0, x2 = 0xffffffff;
  std::vector<std::uint8_t> bytes;

  bool topBytesAgree() const { return ((x1 ^ x2) & 0xff000000u) == 0; }
  void shiftOut() {
    bytes.push_back(static_cast<std::uint8_t>(x2 >> 24));
    x1 <<= 8;
    x2 = (x2 << 8) | 255;
  }

  void encode(int y, unsigned p) {
    const std::uint32_t xmid = x1 + ((x2 - x1) >> 12) * p;
    if (y)
      x2 = xmid;
    else
      x1 = xmid + 1;
    if (onePerBit) {
      if (topBytesAgree()) shiftOut();
    } else {
      while (topBytesAgree()) shiftOut();
    }
  }

  std::vector<std::uint8_t> flush() {
    while (topBytesAgree()) shiftOut();
    bytes.push_back(static_cast<std::uint8_t>(x2 >> 24));
    return bytes;
  }
};

}  // namespace testing_support

namespace testing_support {

// The end-flag framing of tarvel and its variants, plainly: a 0 flag and the eight bits of each
// byte, then a 1 flag and the flush. Model: predict(), update(bit), nextByte(c).
template <class Model>
std::vector<std::uint8_t> plainEndFlagStream(Model& model, const std::vector<std::uint8_t>& data,
                                             bool onePerBit) {
  PlainByteEncoder coder{onePerBit, 0, 0xffffffff, {}};
  auto code = [&](int y) {
    coder.encode(y, model.predict());
    model.update(y);
  };
  for (std::uint8_t c : data) {
    code(0);
    for (int i = 7; i >= 0; --i) code((c >> i) & 1);
    model.nextByte(c);
  }
  code(1);
  return coder.flush();
}

}  // namespace testing_support
