#pragma once
// Integer arithmetic coder over cumulative frequency tables: 16-bit code values, quarter and
// half bounds, pending bits for the undecided middle, and stream bytes filled from the least
// significant bit up.
//
// The renormalisation settles all its bits at once: first the leading bits on which low and
// high agree (each one the classic "below half" or "above half" step), then the run of
// straddling steps (low in the second quarter, high in the third). The bits written and read are
// exactly those of the one-bit-at-a-time loop.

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
  std::fputs("Error in input file\n", stderr);
  core::abandonRun(255);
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

  // symbol 1..257: encodes it with the table and returns it. symbol -1: decodes the next symbol
  // and returns its index. cumFreq[s] .. cumFreq[s - 1] is the share of index s, cumFreq[0] the
  // total (at most MaxFrequency), cumFreq[257] is 0.
  int codeSymbol(int symbol, const std::uint16_t* cumFreq) {
    const std::uint32_t total = cumFreq[0];
    const std::uint32_t range = static_cast<std::uint32_t>(high_ - low_ + 1);
    const bool decoding = symbol < 0;
    if (decoding) symbol = findSymbol(cumFreq, total, range);
    high_ = low_ + static_cast<std::int32_t>(range * cumFreq[symbol - 1] / total) - 1;
    low_ = low_ + static_cast<std::int32_t>(range * cumFreq[symbol] / total);
    if (decoding)
      settleDecoder();
    else
      settleEncoder();
    return symbol;
  }

  // Settles the interval with one more bit and writes the last, partly filled byte (0 when the
  // bits ended on a byte boundary).
  void finishEncoding() {
    pendingBits_ += 1;
    emitBitPlusPending(low_ < FirstQuarter ? 0 : 1);
    std::uint32_t tail = bitCount_ == 0 ? 0 : (bits_ << (8 - bitCount_)) & 0xff;
    out_->put(detail::kReverse.table[tail]);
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

  std::int32_t low() const { return low_; }
  std::int32_t high() const { return high_; }
  std::int32_t value() const { return value_; }
  std::int32_t pendingBits() const { return pendingBits_; }

 private:
  // Leading bits on which low and high agree (16 when they are equal).
  int agreeingBits() const {
    std::uint32_t differ = static_cast<std::uint32_t>(low_ ^ high_);
    return __builtin_clz((differ << 16) | 0x8000);
  }

  // Straddling steps that follow: low = 01..., high = 10... at the current top.
  int straddlingSteps() const {
    std::uint32_t straddle = static_cast<std::uint32_t>(low_ & ~high_) & 0x7fff;
    return __builtin_clz(((~straddle & 0x7fff) << 17) | 0x10000);
  }

  int findSymbol(const std::uint16_t* cumFreq, std::uint32_t total, std::uint32_t range) const {
    const std::uint32_t target =
        (static_cast<std::uint32_t>(value_ - low_ + 1) * total - 1) / range;
    int s = 1;
    while (cumFreq[s] > target) ++s;
    return s;
  }

  void settleEncoder() {
    int k = agreeingBits();
    if (k > 0) {
      std::uint32_t settled = static_cast<std::uint32_t>(low_) >> (16 - k);
      emitBitPlusPending(static_cast<int>(settled >> (k - 1)));
      putBits(settled & ((1u << (k - 1)) - 1), k - 1);
      low_ = (low_ << k) & 0xffff;
      high_ = ((high_ << k) | ((1 << k) - 1)) & 0xffff;
    }
    int m = straddlingSteps();
    if (m > 0) {
      pendingBits_ += m;
      low_ = (low_ << m) & 0x7fff;
      high_ = 0x8000 | ((high_ << m) & 0x7fff) | ((1 << m) - 1);
    }
  }

  void settleDecoder() {
    int k = agreeingBits();
    if (k > 0) {
      low_ = (low_ << k) & 0xffff;
      high_ = ((high_ << k) | ((1 << k) - 1)) & 0xffff;
      value_ = ((value_ << k) | static_cast<std::int32_t>(inputBits(k))) & 0xffff;
    }
    int m = straddlingSteps();
    if (m > 0) {
      low_ = (low_ << m) & 0x7fff;
      high_ = 0x8000 | ((high_ << m) & 0x7fff) | ((1 << m) - 1);
      value_ = (value_ & 0x8000) | ((value_ << m) & 0x7fff) |
               static_cast<std::int32_t>(inputBits(m));
    }
  }

  // Appends n (0..24) bits, the first of them the highest of `bits`; whole bytes go out with
  // their first bit lowest.
  void putBits(std::uint32_t bits, int n) {
    bits_ = (bits_ << n) | bits;
    bitCount_ += n;
    while (bitCount_ >= 8) {
      bitCount_ -= 8;
      out_->put(detail::kReverse.table[(bits_ >> bitCount_) & 0xff]);
    }
  }

  // The next n (1..16) bits of the stream, the first of them highest. Bytes are read only when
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
    return (bits_ >> bitCount_) & ((1u << n) - 1);
  }

  std::int32_t low_ = 0;
  std::int32_t high_ = TopValue;
  std::int32_t value_ = 0;
  std::int32_t pendingBits_ = 0;
  std::uint32_t bits_ = 0;  // bits on their way to or from the file, the oldest highest
  int bitCount_ = 0;        // how many of them are valid
  int endReads_ = 0;
  core::OutputFile* out_ = nullptr;
  core::InputFile* in_ = nullptr;
};

}  // namespace ondrel
