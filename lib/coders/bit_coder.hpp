#pragma once
// Binary arithmetic coder with bit output and pending bits, decision by decision, and the two
// byte loops shared by the programs built on it, which run the carry coder over the same
// stream. A compressed stream has no length: the decoder recognises the tail written by flush()
// from the pattern of its code value once reads have gone past the end of the file.

#include <cstdint>
#include <cstdio>

#include "coders/carry_decoder.hpp"
#include "coders/end_rule.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "coders/split.hpp"
#include "core/progress.hpp"
#include "core/codec.hpp"

namespace core {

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
  // Reads that met the end of the input, and the last decision with the interval it left
  // before its shifts: what the verdict needs (endView).
  std::uint32_t pastEndReads = 0;
  std::uint32_t lastX1 = 0, lastX2 = 0, lastY = 0;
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
    keepPart(y, splitInterval(x1, x2, p), x1, x2);
    shiftOut();
  }

  int decodeBit(unsigned p) {
    int y = decideAtSplit(splitInterval(x1, x2, p), x, x1, x2);
    lastX1 = x1;
    lastX2 = x2;
    lastY = static_cast<std::uint32_t>(y);
    shiftDecoder(x1, x2, x, [this] { return inputBit(); }, [this] { checkEnd(endState, x); });
    return y;
  }

  // The verdict's view of the decoder after the decision on which the end rule stopped it.
  EndView endView() const {
    auto left = static_cast<std::uint32_t>(__builtin_ctz(inMask));  // bits of inByte not taken
    return {lastX1, lastX2, lastY, x1, x,
            8 * std::uint64_t{fetchCount} - left, std::uint64_t{fetchCount} - pastEndReads};
  }

  // Writes the tail: a closing decision that moves the interval into one half, the shifts it
  // causes, the bit that picks a quarter, a final 1 and the open byte.
  void flush(unsigned p) {
    std::uint32_t xmid = splitInterval(x1, x2, p);
    keepPart(xmid < 0x80000000u, xmid, x1, x2);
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
        ++pastEndReads;
      } else {
        inByte = static_cast<std::uint32_t>(c);
      }
      inMask = 128;
    }
    return (inByte & inMask) != 0 ? 1u : 0u;
  }
};

// Compressing byte loop: eight decisions per input byte, most significant bit first, then the
// model's byte-context update. With a progress bar, one tick per coded byte. The stream is
// BitCoder's, written by the carry encoder.
template <class Model>
RunStatus compressBytes(InputFile& in, OutputFile& out, Model& shared, ProgressBar* bar = nullptr) {
  return runBest(
      [&]<bool kLzcnt>() { return compressWithCarry<Model, kLzcnt>(in, out, shared, bar); });
}

// Decompressing byte loop: decides bits until the end rule stops it, then gives the verdict.
// The rule also bounds the work on foreign input: a valid stream makes the decoder read at most
// four bytes past the end of its input (the flush tail lies within the last 32 bits it shifts
// in), and the loop stops at the sixth such read whatever the stream holds.
// A byte completed by the decision on which the loop stops is not written. With a progress
// bar, one tick after each byte written with the count of bytes whose first bit has been taken
// (BitCoder's fetchCount). The carry decoder reads BitCoder's stream with the same verdicts.
// trailing, where given, gets the count of zero bytes that follow a valid stream.
template <class Model>
RunStatus decompressBytes(InputFile& in, OutputFile& out, Model& shared,
                          ProgressBar* bar = nullptr, std::uint64_t* trailing = nullptr) {
  return runBest([&]<bool kLzcnt>() {
    return decompressWithCarry<Model, kLzcnt>(in, out, shared, bar, trailing);
  });
}

}  // namespace core
