#pragma once
// Carry-less binary arithmetic coder with byte output. A byte leaves the 32-bit interval as soon
// as the top bytes of both bounds agree: under the settle-all rule every agreeing byte after each
// bit, under the one-per-bit rule at most one. The rule is part of each program's format.

#include <cstddef>
#include <cstdint>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "coders/split.hpp"
#include "core/cpu.hpp"

namespace core {

enum class ShiftRule { SettleAll, OnePerBit };

// Called after every byte the decoder reads (past-end reads included).
struct NoReadNotice {
  void operator()() {}
};

// The end of a byte coder's stream, from the decoder's state after the last coded bit: checks
// that the input ends as the flush ends a stream, and returns the number of bytes after that
// end (trailing data, read to the end of the input).
//
// The flush writes the top bytes of x2 down to the first on which x1 and x2 differ: the F
// bytes on which they still agree (none under settle-all) and one more. After S shifts the
// stream is then S + F + 1 bytes long, of which the decoder has read 4 + S: a valid stream
// leaves exactly 3 - F reads past its end, and the top F + 1 bytes of x are those of x2 (the F
// agreeing ones match already, as x1 <= x <= x2). The bytes of x below them are past the end:
// zero for the stream alone, whatever follows it otherwise. They did not change a decoded
// bit: with them zero, x is the flushed value, which the encoder placed in [x1, x2], so it
// lies in the interval of every bit.
//
// Out of line and given the state by value, so that the decoding loops keep the coder in
// registers.
[[gnu::noinline]] inline std::uint64_t finishByteStream(InputFile& in, std::uint32_t x1, std::uint32_t x2,
                                                        std::uint32_t x, std::uint32_t readsPastEnd) {
  const unsigned agree = static_cast<unsigned>(__builtin_clz(x1 ^ x2)) / 8;  // x1 < x2
  if (readsPastEnd > 3 - agree)
    fail(Error::Damaged, "%s: damaged or truncated compressed data (the stream ends too early)", in.name());
  if (((x ^ x2) >> (24 - 8 * agree)) != 0)
    fail(Error::Damaged, "%s: damaged or truncated compressed data (its last bytes are not the end of a stream)",
         in.name());
  std::uint64_t trailing = 3 - agree - readsPastEnd;
  if (readsPastEnd == 0) {
    std::uint8_t rest[4096];
    for (std::size_t n; (n = in.read(rest, sizeof rest)) > 0;) trailing += n;
  }
  return trailing;
}

template <ShiftRule Rule, class ReadNotice = NoReadNotice>
struct ByteCoder {
  std::uint32_t x1 = 0;
  std::uint32_t x2 = 0xffffffff;
  std::uint32_t x = 0;
  OutputFile* out = nullptr;
  InputFile* in = nullptr;
  ReadNotice notice{};
  std::uint32_t readsPastEnd = 0;  // decoder only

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

  void encodeBit(int y, unsigned p) {
    keepPart(y, splitInterval(x1, x2, p), x1, x2);
    while (((x1 ^ x2) & 0xff000000) == 0) {
      out->put(static_cast<std::uint8_t>(x2 >> 24));
      x1 <<= 8;
      x2 = (x2 << 8) | 255;
      if (!kSettleAll) break;
    }
  }

  int decodeBit(unsigned p) {
    int y = decideAtSplit(splitInterval(x1, x2, p), x, x1, x2);
    while (((x1 ^ x2) & 0xff000000) == 0) {
      x1 <<= 8;
      x2 = (x2 << 8) | 255;
      x = (x << 8) | nextByte();
      if (!kSettleAll) break;
    }
    return y;
  }

  // The encoder as its lower bound and width (x2 - x1), for a loop that keeps them in local
  // variables. bit() takes the same steps as encodeBit, with the bit given as a mask (all ones
  // for a 1) so that the half is chosen without a branch: a branch predictor does not see the
  // model's odds and would miss on every bit that goes against its guess.
  struct Encoding {
    std::uint32_t low;
    std::uint32_t width;
    OutputFile* out;

    void bit(std::uint32_t one, unsigned p) {
      // below < width is exactly x1 <= xmid < x2: xmid = x1 + below then stays under
      // x1 + width = x2 without wrapping, and any larger below reaches x2 or wraps below x1.
      std::uint32_t below = (width >> 12) * p;
      if (below >= width) [[unlikely]]
        splitBroken();
      std::uint32_t above = width - 1 - below;  // what is left for a 0
      std::uint32_t skip = below + 1;            // how far a 0 moves the lower bound
#if QUERN_X86
      // Two conditional moves keep the width chain two steps shorter than masking does (the
      // compiler turns the masks below into three dependent steps).
      asm("test %[one], %[one]\n\t"
          "cmovne %[below], %[above]\n\t"
          "cmovne %[zero], %[skip]"
          : [above] "+r"(above), [skip] "+r"(skip)
          : [one] "r"(one), [below] "r"(below), [zero] "r"(0u)
          : "cc");
#else
      above ^= (above ^ below) & one;
      skip &= ~one;
#endif
      width = above;
      low += skip;
      while (((low ^ (low + width)) & 0xff000000) == 0) {
        out->put(static_cast<std::uint8_t>((low + width) >> 24));
        low <<= 8;
        width = (width << 8) | 255;
        if (!kSettleAll) break;
      }
    }
  };

  Encoding encoding() const { return {x1, x2 - x1, out}; }
  void resume(const Encoding& e) {
    x1 = e.low;
    x2 = e.low + e.width;
  }

  // The decoder as its lower bound, width and offset (x1, x2 - x1 and x - x1), for a loop that
  // keeps them in local variables. bit() takes the steps of decodeBit and returns the bit as a
  // mask (all ones for a 1). The offset alone decides the bit: x <= xmid is offset <= below,
  // as x1 <= x <= x2 holds for any input (a 0 moves x1 past xmid only when x is above it, a 1
  // moves x2 down to xmid only when x is at or below it, and shifts keep the order).
  struct Decoding {
    std::uint32_t low;
    std::uint32_t width;
    std::uint32_t offset;
    ByteCoder* coder;  // reads the bytes

    std::uint32_t bit(unsigned p) {
      std::uint32_t below = (width >> 12) * p;  // checked as in Encoding::bit
      if (below >= width) [[unlikely]]
        splitBroken();
      std::uint32_t one = 0u - static_cast<std::uint32_t>(offset <= below);
      std::uint32_t above = width - 1 - below;
      width = above ^ ((above ^ below) & one);
      std::uint32_t skip = (below + 1) & ~one;
      low += skip;
      offset -= skip;
      while (((low ^ (low + width)) & 0xff000000) == 0) {
        low <<= 8;
        width = (width << 8) | 255;
        offset = (offset << 8) | coder->nextByte();
        if (!kSettleAll) break;
      }
      return one;
    }
  };

  Decoding decoding() { return {x1, x2 - x1, x - x1, this}; }
  void resume(const Decoding& d) {
    x1 = d.low;
    x2 = d.low + d.width;
    x = d.low + d.offset;
  }

  // The next byte of the stream for a decoding loop that keeps the interval itself, read as a
  // shift of decodeBit reads it (with its check of the end).
  std::uint32_t shiftInByte() { return nextByte(); }

  // After the last coded bit: checks that the input ends as the flush ends a stream, and returns
  // the number of bytes after that end (see finishByteStream).
  std::uint64_t finishDecoding() { return finishByteStream(*in, x1, x2, x, readsPastEnd); }

  void flush() {
    while (((x1 ^ x2) & 0xff000000) == 0) {
      out->put(static_cast<std::uint8_t>(x2 >> 24));
      x1 <<= 8;
      x2 = (x2 << 8) | 255;
    }
    out->put(static_cast<std::uint8_t>(x2 >> 24));
  }

 private:
  // The end of the file reads as zero bytes, but only as far as a valid stream can need them.
  // The encoder writes one byte per shift plus the flush: the bytes still agreeing (F >= 0) and
  // one more. The decoder reads four bytes at the start and one per shift, the same shifts as the
  // encoder's, so it reads 4 + S bytes of a stream of S + F + 1: at most three past its end. A
  // fourth read past the end proves the stream damaged or truncated; stopping there also bounds
  // the output of a foreign stream.
  static constexpr std::uint32_t kMaxReadsPastEnd = 3;

  std::uint32_t nextByte() {
    int c = in->get();
    notice();
    if (c >= 0) return static_cast<std::uint32_t>(c);
    if (++readsPastEnd > kMaxReadsPastEnd) [[unlikely]]
      fail(Error::Damaged, "%s: damaged or truncated compressed data (the stream ends too early)", in->name());
    return 0;
  }
};

}  // namespace core
