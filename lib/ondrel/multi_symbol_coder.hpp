#pragma once
// Integer arithmetic coder over cumulative frequency tables: 16-bit code values, quarter and
// half bounds, pending bits for the undecided middle, and stream bytes filled from the least
// significant bit up.
//
// The renormalisation settles all its bits at once: first the leading bits on which low and
// high agree (each one the classic "below half" or "above half" step), then the run of
// straddling steps (low in the second quarter, high in the third). The bits written and read are
// exactly those of the one-bit-at-a-time loop.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/errors.hpp"
#include "core/files.hpp"

namespace ondrel {

inline constexpr int CodeValueBits = 16;
inline constexpr std::int32_t TopValue = (1 << CodeValueBits) - 1;
inline constexpr std::uint16_t FirstQuarter = (TopValue >> 2) + 1;
inline constexpr std::uint16_t Half = 2 * FirstQuarter;
inline constexpr std::uint16_t ThirdQuarter = 3 * FirstQuarter;
inline constexpr std::uint16_t MaxFrequency = 16383;
inline constexpr int EofSymbol = 257;
// Byte reads past the end of the input that a decoder tolerates; the next one fails.
inline constexpr int MaxEndReads = CodeValueBits - 2;

namespace detail {

struct BitReversal {
  std::uint8_t table[256];
  constexpr BitReversal() : table() {
    for (int b = 0; b < 256; ++b) {
      int r = 0;
      for (int k = 0; k < 8; ++k) r |= ((b >> k) & 1) << (7 - k);
      table[b] = static_cast<std::uint8_t>(r);
    }
  }
};
inline constexpr BitReversal kReverse{};

}  // namespace detail

// The decoder ran more than MaxEndReads bytes past the end of its input: the stream is damaged
// or shortened. What was decoded so far stays in the output file.
[[noreturn]] inline void inputEndedEarly() {
  core::Failure f{core::Error::Damaged, true, "Error in input file"};
  throw f;
}

// x / d rounded down, for x < 2^30 and 257 <= d <= 16383 (a table total), given perD = 1.0 / d:
// a multiplication instead of a division. The product is within 2^-30 of x / d (a relative
// error of 2^-52 on a value below 2^22), while a quotient that is not whole lies at least
// 1 / d >= 2^-14 from both whole neighbours. Adding 2^-20 therefore lifts a whole quotient that
// came out a little low back to itself and carries no other across a whole number.
inline std::uint32_t floorDivide(std::uint32_t x, double perD) {
  return static_cast<std::uint32_t>(static_cast<double>(x) * perD + 0x1p-20);
}

class MultiSymbolCoder {
 public:
  void startEncoding(core::OutputFile& out) {
    out_ = &out;
    low_ = 0;
    high_ = TopValue;
    pendingBits_ = 0;
    bits_ = 0;
    bitCount_ = 0;
  }

  void startDecoding(core::InputFile& in) {
    in_ = &in;
    bits_ = 0;
    bitCount_ = 0;
    endReads_ = 0;
    value_ = static_cast<std::int32_t>(inputBits(CodeValueBits));
    low_ = 0;
    high_ = TopValue;
  }

  // symbol 1..257: encodes it and returns it. symbol -1: decodes the next symbol and returns its
  // index. The table gives cumFreq(i) for i = 0..257: index s owns the counts from cumFreq(s) up
  // to cumFreq(s - 1), cumFreq(0) is the total (at most MaxFrequency) and cumFreq(257) is 0; its
  // firstCumAtMost(x, r) is the first index whose cumFreq is at most (x - 1) / r.
  template <class Table>
  [[gnu::always_inline]] int codeSymbol(int symbol, const Table& table) {
    const std::uint32_t total = table.cumFreq(0);
    const std::uint32_t range = static_cast<std::uint32_t>(high_ - low_ + 1);
    const double perTotal = 1.0 / total;
    const bool decoding = symbol < 0;
    if (decoding) {
      // The first index whose cumFreq is at most ((value - low + 1) * total - 1) / range.
      symbol = table.firstCumAtMost(static_cast<std::uint32_t>(value_ - low_ + 1) * total, range);
    }
    const std::uint32_t above = floorDivide(range * table.cumFreq(symbol - 1), perTotal);
    const std::uint32_t below = floorDivide(range * table.cumFreq(symbol), perTotal);
    high_ = low_ + static_cast<std::int32_t>(above) - 1;
    low_ = low_ + static_cast<std::int32_t>(below);
    if (decoding)
      settleDecoder();
    else
      settleEncoder();
    return symbol;
  }

  // After the end-of-file symbol: checks that the input ends as finishEncoding ends a stream,
  // and returns the number of bytes after that end (trailing data, read to the end of the input).
  //
  // The finish writes a bit b (0 when low < FirstQuarter) and after it the opposite bit, once for
  // each straddling step still owed and once more, then zeros to the end of the byte (a whole
  // zero byte when the bits ended on a boundary). The stream then holds B = consumed - 14 bits,
  // as the decoder is 14 bits ahead of the last bit of the finish, and the file B / 8 + 1 bytes.
  // The straddling steps fold the opposite bits they owe into the code value, so its top bit
  // is b, the next one the opposite bit and the pad follows them. A file that ends before the
  // pad's byte reads 1-bits there. Nothing after b and its opposite changes a decoded symbol:
  // they place the value in [FirstQuarter, Half) or [Half, ThirdQuarter), inside the last
  // interval whatever follows, so bytes after the file's end are trailing data.
  std::uint64_t finishDecoding() {
    const std::int64_t read = in_->position();
    const std::int64_t consumed = 8 * (read + endReads_) - bitCount_;
    const std::int64_t bits = consumed - (CodeValueBits - 2);
    const std::int64_t length = bits / 8 + 1;
    const int pad = 8 - static_cast<int>(bits % 8);
    const int b = low_ < FirstQuarter ? 0 : 1;
    const bool finished = (value_ >> (CodeValueBits - 2)) == (b ? 2 : 1) &&
                          ((value_ >> (CodeValueBits - 2 - pad)) & ((1 << pad) - 1)) == 0;
    if (!finished) inputEndedEarly();
    std::uint64_t trailing = static_cast<std::uint64_t>(read - length);
    if (endReads_ == 0) {
      std::uint8_t rest[4096];
      for (std::size_t n; (n = in_->read(rest, sizeof rest)) > 0;) trailing += n;
    }
    return trailing;
  }

  // Settles the interval with one more bit and writes the last, partly filled byte (0 when the
  // bits ended on a byte boundary).
  void finishEncoding() {
    pendingBits_ += 1;
    emitBitPlusPending(low_ < FirstQuarter ? 0 : 1);
    for (; bitCount_ >= 8; bitCount_ -= 8)
      putByte(static_cast<std::uint32_t>(bits_ >> (bitCount_ - 8)));
    putByte(bitCount_ == 0 ? 0 : static_cast<std::uint32_t>(bits_ << (8 - bitCount_)));
    bitCount_ = 0;
  }

  // The bit, then the pending opposite bits that were waiting for it.
  void emitBitPlusPending(int bit) {
    putBits(static_cast<std::uint32_t>(bit), 1);
    const std::uint32_t fill = bit ? 0 : 0xffffffff;
    while (pendingBits_ > 24) {
      putBits(fill & 0xffffff, 24);
      pendingBits_ -= 24;
    }
    putBits(fill & ((1u << pendingBits_) - 1), pendingBits_);
    pendingBits_ = 0;
  }

 private:
  // Leading bits on which low and high agree (16 when they are equal).
  static int agreeingBits(std::int32_t low, std::int32_t high) {
    std::uint32_t differ = static_cast<std::uint32_t>(low ^ high);
    return __builtin_clz((differ << 16) | 0x8000);
  }

  // Straddling steps from the top of low = 01..., high = 10....
  static int straddlingSteps(std::int32_t low, std::int32_t high) {
    std::uint32_t straddle = static_cast<std::uint32_t>(low & ~high) & 0x7fff;
    return __builtin_clz(((~straddle & 0x7fff) << 17) | 0x10000);
  }

  // A bound or the code value after n steps of which the last m were straddling ones: those
  // keep the top bit and drop the one below it. `in` holds the n bits that enter at the bottom.
  static std::int32_t shifted(std::int32_t x, int n, int m, std::uint32_t in) {
    std::uint32_t w = (static_cast<std::uint32_t>(x) << n) | in;
    return static_cast<std::int32_t>(((w >> m) & 0x8000) | (w & 0x7fff));
  }

  // The steps that the interval needs after a narrowing: k agreeing bits, then m straddling
  // steps. Sets both and returns k + m.
  int settlingSteps(int& k, int& m) const {
    k = agreeingBits(low_, high_);
    std::int32_t low = (low_ << k) & 0xffff;
    std::int32_t high = ((high_ << k) | ((1 << k) - 1)) & 0xffff;
    m = straddlingSteps(low, high);
    return k + m;
  }

  void settleEncoder() {
    int k, m;
    const int n = settlingSteps(k, m);
    if (pendingBits_ <= 16) [[likely]] {
      // The first settled bit b and the p opposite bits owed after it are (1 << p) - 1 + b in
      // p + 1 bits; the other settled bits follow. Written without branches, as k is often 0.
      const std::uint32_t p = static_cast<std::uint32_t>(pendingBits_);
      const std::uint32_t settled = static_cast<std::uint32_t>(low_) >> (16 - k);
      const std::uint32_t b = (static_cast<std::uint32_t>(low_) >> 15) & 1;
      const int after = std::max(k, 1) - 1;
      const std::uint32_t word = (((1u << p) - 1 + b) << after) | (settled & ((1u << after) - 1));
      const bool any = k > 0;
      putBits(any ? word : 0, any ? k + pendingBits_ : 0);
      pendingBits_ = (any ? 0 : pendingBits_) + m;
    } else {
      if (k > 0) {
        std::uint32_t settled = static_cast<std::uint32_t>(low_) >> (16 - k);
        emitBitPlusPending(static_cast<int>(settled >> (k - 1)));
        putBits(settled & ((1u << (k - 1)) - 1), k - 1);
      }
      pendingBits_ += m;
    }
    low_ = shifted(low_, n, m, 0);
    high_ = shifted(high_, n, m, (1u << n) - 1);
  }

  void settleDecoder() {
    int k, m;
    const int n = settlingSteps(k, m);
    low_ = shifted(low_, n, m, 0);
    high_ = shifted(high_, n, m, (1u << n) - 1);
    value_ = shifted(value_, n, m, inputBits(n));
  }

  // Appends n (0..32) bits, the first of them the highest of `bits`. Whole bytes leave four at a
  // time.
  void putBits(std::uint32_t bits, int n) {
    bits_ = (bits_ << n) | bits;
    bitCount_ += n;
    if (bitCount_ >= 32) {
      bitCount_ -= 32;
      const auto word = static_cast<std::uint32_t>(bits_ >> bitCount_);
      putByte(word >> 24);
      putByte(word >> 16);
      putByte(word >> 8);
      putByte(word);
    }
  }

  // The low 8 bits of `bits`, first bit highest, as a file byte whose first bit is lowest.
  void putByte(std::uint32_t bits) { out_->put(detail::kReverse.table[bits & 0xff]); }

  // The next n (0..16) bits of the stream, the first of them highest. Bytes are read only when
  // their first bit is needed; each read past the end gives eight 1-bits.
  std::uint32_t inputBits(int n) {
    while (bitCount_ < n) {
      int b = in_->get();
      if (b < 0) {
        if (++endReads_ > MaxEndReads) inputEndedEarly();
        b = 0xff;
      }
      bits_ = (bits_ << 8) | detail::kReverse.table[b];
      bitCount_ += 8;
    }
    bitCount_ -= n;
    return static_cast<std::uint32_t>(bits_ >> bitCount_) & ((1u << n) - 1);
  }

  std::int32_t low_ = 0;
  std::int32_t high_ = TopValue;
  std::int32_t value_ = 0;
  std::int32_t pendingBits_ = 0;
  std::uint64_t bits_ = 0;  // bits on their way to or from the file, the oldest highest
  int bitCount_ = 0;        // how many of them are valid
  int endReads_ = 0;
  core::OutputFile* out_ = nullptr;
  core::InputFile* in_ = nullptr;
};

}  // namespace ondrel
