#pragma once
// Carry-less binary arithmetic coder with byte output. A byte leaves the 32-bit interval as soon
// as the top bytes of both bounds agree: under the settle-all rule every agreeing byte after each
// bit, under the one-per-bit rule at most one. The rule is part of each program's format.

#include <cstdint>

#include "core/errors.hpp"
#include "core/files.hpp"

namespace core {

enum class ShiftRule { SettleAll, OnePerBit };

// Called after every byte the decoder reads (past-end reads included).
struct NoReadNotice {
  void operator()() {}
};

template <ShiftRule Rule, class ReadNotice = NoReadNotice>
struct ByteCoder {
  std::uint32_t x1 = 0;
  std::uint32_t x2 = 0xffffffff;
  std::uint32_t x = 0;
  OutputFile* out = nullptr;
  InputFile* in = nullptr;
  ReadNotice notice{};

  static constexpr bool kSettleAll = Rule == ShiftRule::SettleAll;

  void initCompress(OutputFile& o) {
    out = &o;
    x1 = 0;
    x2 = 0xffffffff;
  }

  void initDecompress(InputFile& i) {
    in = &i;
    x1 = 0;
    x2 = 0xffffffff;
    x = 0;
    for (int k = 0; k < 4; ++k) x = (x << 8) | nextByte();
  }

  static std::uint32_t split(std::uint32_t lo, std::uint32_t hi, unsigned p) {
    std::uint32_t xmid = lo + ((hi - lo) >> 12) * p;
    if (!(xmid >= lo && xmid < hi)) [[unlikely]]
      splitBroken();
    return xmid;
  }

  void encodeBit(int y, unsigned p) {
    std::uint32_t xmid = split(x1, x2, p);
    if (y)
      x2 = xmid;
    else
      x1 = xmid + 1;
    while (((x1 ^ x2) & 0xff000000) == 0) {
      out->put(static_cast<std::uint8_t>(x2 >> 24));
      x1 <<= 8;
      x2 = (x2 << 8) | 255;
      if (!kSettleAll) break;
    }
  }

  int decodeBit(unsigned p) {
    std::uint32_t xmid = split(x1, x2, p);
    int y;
    if (x <= xmid) {
      y = 1;
      x2 = xmid;
    } else {
      y = 0;
      x1 = xmid + 1;
    }
    while (((x1 ^ x2) & 0xff000000) == 0) {
      x1 <<= 8;
      x2 = (x2 << 8) | 255;
      x = (x << 8) | nextByte();
      if (!kSettleAll) break;
    }
    return y;
  }

  void flush() {
    while (((x1 ^ x2) & 0xff000000) == 0) {
      out->put(static_cast<std::uint8_t>(x2 >> 24));
      x1 <<= 8;
      x2 = (x2 << 8) | 255;
    }
    out->put(static_cast<std::uint8_t>(x2 >> 24));
  }

 private:
  // The end of the file reads as zero bytes.
  std::uint32_t nextByte() {
    int c = in->get();
    notice();
    return c < 0 ? 0u : static_cast<std::uint32_t>(c);
  }
};

}  // namespace core
