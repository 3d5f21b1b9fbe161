#pragma once
// Binary arithmetic coder with bit output and pending bits, its end-of-stream rule and the two
// byte loops shared by the programs built on it. A compressed stream has no length: the decoder
// recognises the tail written by flush() from the pattern of its code value once reads have
// gone past the end of the file.

#include <cstdint>
#include <cstdio>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/split.hpp"
#include "core/progress.hpp"
#include "core/shell.hpp"

namespace core {

// End codes held by endState once the end check has fired.
inline constexpr std::int32_t CleanEnd = 100;
inline constexpr std::int32_t Overrun = 10;

// The end check, after every bit that the decoder's shift loop takes in: fires once reads have
// gone past the end and the window shows the tail (or only zeros).
inline void checkEnd(std::int32_t& endState, std::uint32_t x) {
  std::int32_t n = endState;
  if (n > 6 || (n >= 1 && (x << 2) == 0))
    endState = (x == 0 || x == 0x80000000u) ? Overrun : CleanEnd;
}

// The decoder's shift loop after a decision, for any source of stream bits: nextBit() gives
// each bit that x takes in, afterShift() runs after every shift (the end check, where reads may
// have passed the end).
template <class NextBit, class AfterShift>
[[gnu::always_inline]] inline void shiftDecoder(std::uint32_t& x1, std::uint32_t& x2,
                                                std::uint32_t& x, NextBit&& nextBit,
                                                AfterShift&& afterShift) {
  for (;;) {
    // Both bounds in one half: the top bit falls out with the shift (subtracting 2^31 first
    // would change nothing else). Otherwise x1 < 2^31 <= x2, and both lie in the middle half
    // when bit 30 is set in x1 and clear in x2. One test per case keeps the half that the
    // decision chose out of the branches.
    if ((x1 ^ x2) < 0x80000000u) {
    } else if ((x1 & ~x2) & 0x40000000u) {
      x1 -= 0x40000000u;
      x2 -= 0x40000000u;
      x -= 0x40000000u;
    } else {
      break;
    }
    x1 <<= 1;
    x = (x << 1) + nextBit();
    x2 = (x2 << 1) + 1;
    afterShift();
  }
}

template <class Sink = OutputFile>
struct BitCoder {
  std::uint32_t x1 = 0;
  std::uint32_t x2 = 0xffffffff;
  std::uint32_t x = 0;
  std::int32_t pendingBits = 0;
  std::uint32_t outMask = 128;
  std::uint32_t outByte = 0;
  std::uint32_t inMask = 1;
  std::uint32_t inByte = 0;
  // Reads that met the end of the input; an end code once the end check has fired.
  std::int32_t endState = 0;
  // Bytes the decoder has read, past-end reads included (drives progress marks only).
  std::uint32_t fetchCount = 0;
  Sink* sink = nullptr;
  InputFile* in = nullptr;

  void initCompress(Sink& s) {
    sink = &s;
    x1 = 0;
    x2 = 0xffffffff;
    pendingBits = 0;
    outMask = 128;
    outByte = 0;
  }

  void initDecompress(InputFile& i) {
    in = &i;
    x1 = 0;
    x2 = 0xffffffff;
    x = 0;
    inMask = 1;
    for (int k = 0; k < 32; ++k) x = (x << 1) + inputBit();
  }

  void encodeBit(int y, unsigned p) {
    std::uint32_t xmid = splitInterval(x1, x2, p);
    if (y)
      x2 = xmid;
    else
      x1 = xmid + 1;
    shiftOut();
  }

  int decodeBit(unsigned p) {
    std::uint32_t xmid = splitInterval(x1, x2, p);
    int y;
    if (x <= xmid) {
      y = 1;
      x2 = xmid;
    } else {
      y = 0;
      x1 = xmid + 1;
    }
    shiftDecoder(x1, x2, x, [this] { return inputBit(); }, [this] { checkEnd(endState, x); });
    return y;
  }

  // Writes the tail: a closing decision that moves the interval into one half, the shifts it
  // causes, the bit that picks a quarter, a final 1 and the open byte.
  void flush(unsigned p) {
    std::uint32_t xmid = splitInterval(x1, x2, p);
    if (xmid < 0x80000000u)
      x2 = xmid;
    else
      x1 = xmid + 1;
    shiftOut();
    settledBit(x1 <= 0x40000000u ? 0 : 1);
    writeBit(1);
    if (outByte != 0) sink->put(static_cast<std::uint8_t>(outByte));
  }

 private:
  void shiftOut() {
    for (;;) {
      if ((x1 ^ x2) < 0x80000000u) {
        settledBit(static_cast<int>(x1 >> 31));
      } else if ((x1 & ~x2) & 0x40000000u) {
        ++pendingBits;
        x1 -= 0x40000000u;
        x2 -= 0x40000000u;
      } else {
        break;
      }
      x1 <<= 1;
      x2 = (x2 << 1) + 1;
    }
  }

  void settledBit(int b) {
    writeBit(b);
    if (pendingBits > 0) [[unlikely]]
      for (; pendingBits > 0; --pendingBits) writeBit(1 - b);
  }

  void writeBit(int b) {
    outByte |= outMask & (0u - static_cast<std::uint32_t>(b));
    outMask >>= 1;
    if (outMask == 0) {
      sink->put(static_cast<std::uint8_t>(outByte));
      outMask = 128;
      outByte = 0;
    }
  }

  std::uint32_t inputBit() {
    inMask >>= 1;
    if (inMask == 0) {
      int c = in->get();
      ++fetchCount;
      if (c < 0) {
        inByte = 0;
        ++endState;
      } else {
        inByte = static_cast<std::uint32_t>(c);
      }
      inMask = 128;
    }
    return (inByte & inMask) != 0 ? 1u : 0u;
  }
};

// Prints the verdict of a decompression that the end rule stopped; after a bad input the two
// marker bytes of value 5 go to the output.
template <class Sink>
RunStatus giveVerdict(std::int32_t endState, unsigned c0, Sink& out) {
  if (endState == CleanEnd && c0 <= 3) {
    std::puts(" ** successful most likely error free decompression ** ");
    setOutputLineOpen(false);
    return RunOk;
  }
  std::puts(" *** bad input file on decompress *** ");
  setOutputLineOpen(false);
  out.put(5);
  out.put(5);
  return RunBadInput;
}

// Compressing byte loop: eight decisions per input byte, most significant bit first, then the
// model's byte-context update. With a progress bar, one tick per coded byte.
template <class Model>
RunStatus compressBytes(InputFile& in, OutputFile& out, Model& shared, ProgressBar* bar = nullptr) {
  // A local copy of the model's state, so that its fields stay in registers: the byte stores of
  // the output buffer could otherwise alias them and force a reload after every byte put.
  Model model = shared;
  BitCoder<OutputFile> coder;
  coder.initCompress(out);
  std::uint64_t count = 0;
  for (int c; (c = in.get()) >= 0;) {
    std::uint32_t bits = static_cast<std::uint32_t>(c) << 24;
    // Unrolled, so that every branch of the model that depends only on the bit position has a
    // place of its own in the branch predictor and is always foreseen.
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i, bits <<= 1) {
      int y = static_cast<int>(bits >> 31);
      coder.encodeBit(y, model.predict());
      model.update(y);
    }
    model.byteUpdate(static_cast<std::uint8_t>(c));
    if (bar != nullptr) bar->tick(++count);
  }
  coder.flush(model.predict());
  return RunOk;
}

// Decompressing byte loop: decides bits until the end rule stops it, then gives the verdict.
// The rule also bounds the work on foreign input: a valid stream makes the decoder read at most
// four bytes past the end of its input (the flush tail lies within the last 32 bits it shifts
// in), and the loop stops at the sixth such read whatever the stream holds.
// A byte completed by the decision on which the loop stops is not written. With a progress
// bar, one tick with fetchCount after each byte written.
template <class Model>
RunStatus decompressBytes(InputFile& in, OutputFile& out, Model& shared,
                          ProgressBar* bar = nullptr) {
  Model model = shared;  // kept in registers, as in compressBytes
  BitCoder<OutputFile> coder;
  coder.initDecompress(in);
  for (;;) {
    unsigned c0 = 1;
    // Unrolled as in compressBytes; the byte is complete after the eighth decision.
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      int y = coder.decodeBit(model.predict());
      model.update(y);
      c0 = 2 * c0 + static_cast<unsigned>(y);
      if (coder.endState > 5) [[unlikely]]
        return giveVerdict(coder.endState, c0, out);
    }
    auto b = static_cast<std::uint8_t>(c0 - 256);
    out.put(b);
    model.byteUpdate(b);
    if (bar != nullptr) bar->tick(coder.fetchCount);
  }
}

}  // namespace core
