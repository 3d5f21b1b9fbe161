#pragma once
// Byte loops of the count programs. They write and read exactly the bit coder's stream, but
// do all the shifts after a decision at once and without a branch. The encoder keeps the
// interval as its absolute low end and its width; the decoder keeps x1, the width and the code
// value's distance from x1, and takes the stream bits from a 64-bit buffer.
//
// The bit coder's x1 is the low 32 bits of `low` with the top bit cleared; that top bit is set
// exactly while bits are pending. Pending bits go out as a 0 followed by 1s, and a 1 that
// settles them is a carry out of the low 32 bits, which turns them into a 1 followed by 0s.
//
// Shifts: each doubles the width w = x2 - x1 and adds one; one is due whenever w < 2^30 (the
// interval then lies in a half or in the middle half) and never when w >= 2^31. With j the
// leading zeros of w, the first j - 1 shifts are thus due and the j-th is due exactly when
// bits 30 of x1 and x2 differ after j - 1 shifts (0 and 1 in a half, 1 and 0 in the middle half;
// in the two cases that stop they agree), that is when bits 31 differ after j. With j = 0 they
// always differ, and no shift is due.

#include <cstdint>

#include "core/bit_coder.hpp"
#include "core/files.hpp"
#include "core/split.hpp"

namespace melskor {

// The stream bytes on their way out. A byte that a carry may still reach waits: the last byte
// taken that is not 0xFF, followed by a count of 0xFF bytes.
template <class Sink>
struct ByteQueue {
  Sink* sink;
  std::uint32_t cache = 0;
  bool haveCache = false;
  std::uint32_t ffCount = 0;

  // `low` holds nb >= 8 output bits above its low 32, and above those a carry not yet passed
  // on. Takes out whole bytes and returns what remains; nb % 8 bits stay.
  [[gnu::noinline]] std::uint64_t take(std::uint64_t low, std::uint32_t nb) {
    for (; nb >= 8; nb -= 8) {
      std::uint32_t at = 24 + nb;
      auto v = static_cast<std::uint32_t>(low >> at);  // the byte, with the carry above it
      low &= (std::uint64_t{1} << at) - 1;
      push(v & 255, v >> 8);
    }
    return low;
  }

  void push(std::uint32_t v, std::uint32_t carry) {
    if (v == 255 && carry == 0) {
      ++ffCount;
      return;
    }
    // A carry only reaches bits that are pending, and those begin with a 0 in the waiting byte.
    if (haveCache) sink->put(static_cast<std::uint8_t>(cache + carry));
    for (; ffCount > 0; --ffCount) sink->put(static_cast<std::uint8_t>(255 + carry));
    cache = v;
    haveCache = true;
  }

  void finish() {
    if (haveCache) sink->put(static_cast<std::uint8_t>(cache));
    for (; ffCount > 0; --ffCount) sink->put(255);
  }
};

// Leading zeros of a 32-bit value, 32 for 0.
template <bool kLzcnt>
[[gnu::always_inline]] inline std::uint32_t leadingZeros(std::uint32_t v) {
  if constexpr (kLzcnt) {
    std::uint32_t n;
    asm("lzcnt %1, %0" : "=r"(n) : "r"(v) : "cc");
    return n;
  } else {
    return static_cast<std::uint32_t>(__builtin_clzll(2 * std::uint64_t{v} + 1)) - 31;
  }
}

template <bool kLzcnt, class Sink>
struct CarryEncoder {
  std::uint64_t low = 0;  // output bits above the low 32 bits, at most 7 between decisions
  std::uint32_t w = 0xffffffff;
  std::uint32_t nb = 0;  // output bits held in low

  [[gnu::always_inline]] void encode(std::uint32_t y, unsigned p, ByteQueue<Sink>& queue) {
    std::uint32_t below = (w >> 12) * p;
    if (below >= w) [[unlikely]]
      core::splitBroken();
    // A 1 keeps the lower part: w = below. A 0 keeps the upper: low + below + 1, w - below - 1.
    std::uint32_t up = below + 1;
    std::uint32_t keep = y - 1;  // all ones for a 0
    low += up & keep;
    w = y != 0 ? below : w - up;
    shift(queue);
  }

  [[gnu::always_inline]] void shift(ByteQueue<Sink>& queue) {
    std::uint32_t j = leadingZeros<kLzcnt>(w);
    if (j > 24) [[unlikely]] {
      // Only w = 0 gets here (32 shifts): the output is taken out halfway, so that low holds it.
      low <<= 16;
      w = (w << 16) | 0xffff;
      low = queue.take(low, nb + 16);
      nb = (nb + 16) & 7;
      j -= 16;
    }
    std::uint64_t wide = ((std::uint64_t{w} + 1) << j) - 1;
    std::uint64_t l = low << j;
    auto stay = static_cast<std::uint32_t>(~(l ^ (l + wide)) >> 31) & 1;
    low = l >> stay;
    w = static_cast<std::uint32_t>(wide >> stay);
    nb += j - stay;
    if (nb >= 8) {
      low = queue.take(low, nb);
      nb &= 7;
    }
  }

  // The bit coder's tail: the closing decision and its shifts, the bit that picks a quarter with
  // the pending bits, a final 1 and zeros up to the byte boundary.
  void flush(unsigned p, ByteQueue<Sink>& queue) {
    auto x1 = static_cast<std::uint32_t>(low) & 0x7fffffff;
    std::uint32_t xmid = core::splitInterval(x1, x1 + w, p);
    encode(xmid < 0x80000000u ? 1 : 0, p, queue);
    // Setting the top bit of x1 settles the pending bits as a 1 (a carry when any are pending);
    // leaving it clear settles them as a 0. That bit and a 1 go out.
    if ((static_cast<std::uint32_t>(low) & 0x7fffffff) > 0x40000000u) low += 0x80000000u;
    low = ((low >> 31) << 1 | 1) << 32;
    nb += 2;
    std::uint32_t pad = (8 - nb % 8) % 8;
    low <<= pad;
    low = queue.take(low, nb + pad);
    queue.finish();
  }
};

template <class Model, bool kLzcnt>
[[gnu::always_inline]] inline core::RunStatus compressWithCarry(core::InputFile& in, core::OutputFile& out, Model& shared) {
  Model model = shared;  // kept in registers, as in the shared byte loops
  ByteQueue<core::OutputFile> queue{&out};
  CarryEncoder<kLzcnt, core::OutputFile> coder;
  for (int c; (c = in.get()) >= 0;) {
    std::uint32_t bits = static_cast<std::uint32_t>(c) << 24;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i, bits <<= 1) {
      std::uint32_t y = bits >> 31;
      coder.encode(y, model.predict(), queue);
      model.update(static_cast<int>(y));
    }
    model.byteUpdate(static_cast<std::uint8_t>(c));
  }
  coder.flush(model.predict(), queue);
  return core::RunOk;
}

// The next stream bits, `avail` of them from the top of `bits`.
struct StreamBits {
  std::uint64_t bits;
  std::uint32_t avail;
};

// The decoder's state: the bit coder's x1, the width x2 - x1, the code value's distance x - x1,
// and the stream bits. The loop keeps it in separate locals, so that it stays in registers, and
// gathers it only for the rare path near the end.
struct DecoderState {
  std::uint32_t x1 = 0;
  std::uint32_t w = 0xffffffff;
  std::uint32_t d = 0;
  std::uint32_t avail = 0;
  std::uint64_t bits = 0;
  std::uint32_t y = 0;  // the decision just decoded by decodeNearEnd
};

// The end of the stream. Past the end of the file come zero bytes, and each raises endState
// when its first bit is taken, as the bit coder's reads do.
struct StreamEnd {
  core::InputFile* in;
  bool atEnd = false;
  std::uint32_t pastEndBits = 0;  // bits left of the current zero byte past the end
  std::int32_t endState = 0;
};

[[gnu::noinline]] inline StreamBits refill(StreamBits s, StreamEnd& end) {
  while (s.avail <= 56 && !end.atEnd) {
    int c = end.in->get();
    if (c < 0) {
      end.atEnd = true;
    } else {
      s.bits |= std::uint64_t(static_cast<std::uint32_t>(c)) << (56 - s.avail);
      s.avail += 8;
    }
  }
  return s;
}

inline std::uint32_t takeBit(DecoderState& s, StreamEnd& end) {
  if (s.avail == 0) {
    StreamBits filled = refill({s.bits, s.avail}, end);
    s.bits = filled.bits;
    s.avail = filled.avail;
  }
  if (s.avail > 0) {
    auto b = static_cast<std::uint32_t>(s.bits >> 63);
    s.bits <<= 1;
    --s.avail;
    return b;
  }
  if (end.pastEndBits == 0) {
    ++end.endState;
    end.pastEndBits = 8;
  }
  --end.pastEndBits;
  return 0;
}

// The bit coder's decision, shift by shift, with the end check after every bit taken in: for
// the last bits of the file.
[[gnu::noinline]] inline void decodeNearEnd(DecoderState& s, unsigned p, StreamEnd& end) {
  std::uint32_t x1 = s.x1, x2 = s.x1 + s.w, x = s.x1 + s.d;
  std::uint32_t xmid = core::splitInterval(x1, x2, p);
  if (x <= xmid) {
    s.y = 1;
    x2 = xmid;
  } else {
    s.y = 0;
    x1 = xmid + 1;
  }
  core::shiftDecoder(x1, x2, x, [&] { return takeBit(s, end); },
                     [&] { core::checkEnd(end.endState, x); });
  s.x1 = x1;
  s.w = x2 - x1;
  s.d = x - x1;
}

template <class Model, bool kLzcnt>
[[gnu::always_inline]] inline core::RunStatus decompressWithCarry(core::InputFile& in, core::OutputFile& out, Model& shared) {
  Model model = shared;  // kept in registers, as in the shared byte loops
  StreamEnd end{&in};
  DecoderState start;
  for (int i = 0; i < 32; ++i) start.d = (start.d << 1) + takeBit(start, end);  // no end check
  std::uint32_t x1 = start.x1, w = start.w, d = start.d, avail = start.avail;
  std::uint64_t bits = start.bits;
  for (;;) {
    unsigned c0 = 1;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      unsigned p = model.predict();
      std::uint32_t y;
      if (avail < 32) [[unlikely]] {
        StreamBits filled = refill({bits, avail}, end);
        bits = filled.bits;
        avail = filled.avail;
      }
      if (avail >= 32) [[likely]] {
        // The decision with all its shifts; a decision takes in at most 32 bits.
        std::uint32_t below = (w >> 12) * p;
        if (below >= w) [[unlikely]]
          core::splitBroken();
        y = d <= below ? 1 : 0;
        std::uint32_t up = below + 1;
        std::uint32_t keep = y - 1;  // all ones for a 0
        x1 += up & keep;
        d -= up & keep;
        w = y != 0 ? below : w - up;
        std::uint32_t j = leadingZeros<kLzcnt>(w);
        std::uint64_t wide = ((std::uint64_t{w} + 1) << j) - 1;
        std::uint64_t l = std::uint64_t{x1} << j;
        auto stay = static_cast<std::uint32_t>(~(l ^ (l + wide)) >> 31) & 1;
        std::uint32_t k = j - stay;
        x1 = static_cast<std::uint32_t>(l >> stay) & 0x7fffffff;
        w = static_cast<std::uint32_t>(wide >> stay);
        d = static_cast<std::uint32_t>((std::uint64_t{d} << k) | (bits >> 1 >> (63 - k)));
        bits <<= k;
        avail -= k;
      } else {
        DecoderState s{x1, w, d, avail, bits};
        decodeNearEnd(s, p, end);
        x1 = s.x1, w = s.w, d = s.d, avail = s.avail, bits = s.bits, y = s.y;
      }
      model.update(static_cast<int>(y));
      c0 = 2 * c0 + y;
      if (end.endState > 5) [[unlikely]]
        return core::giveVerdict(end.endState, c0, out);
    }
    auto b = static_cast<std::uint8_t>(c0 - 256);
    out.put(b);
    model.byteUpdate(b);
  }
}

// The decompressing byte loop of the bit coder, with the same output and verdicts.
// Both loops are built twice: for processors with LZCNT and BMI2 (whose shifts by a variable
// count need no moves to CL), and plainly for the others.
template <class Model>
[[gnu::target("lzcnt,bmi2"), gnu::noinline]] core::RunStatus decompressModern(
    core::InputFile& in, core::OutputFile& out, Model& shared) {
  return decompressWithCarry<Model, true>(in, out, shared);
}

template <class Model>
[[gnu::noinline]] core::RunStatus decompressPlain(core::InputFile& in, core::OutputFile& out,
                                                  Model& shared) {
  return decompressWithCarry<Model, false>(in, out, shared);
}

template <class Model>
[[gnu::target("lzcnt,bmi2"), gnu::noinline]] core::RunStatus compressModern(
    core::InputFile& in, core::OutputFile& out, Model& shared) {
  return compressWithCarry<Model, true>(in, out, shared);
}

template <class Model>
[[gnu::noinline]] core::RunStatus compressPlain(core::InputFile& in, core::OutputFile& out,
                                                Model& shared) {
  return compressWithCarry<Model, false>(in, out, shared);
}

inline bool haveLzcntAndBmi2() {
  return __builtin_cpu_supports("lzcnt") && __builtin_cpu_supports("bmi2");
}

template <class Model>
core::RunStatus decompressCounts(core::InputFile& in, core::OutputFile& out, Model& shared) {
  if (haveLzcntAndBmi2()) return decompressModern(in, out, shared);
  return decompressPlain(in, out, shared);
}

// The compressing byte loop of the bit coder, with the same output. LZCNT (not the older BSR,
// which is slower and has no result for 0) counts the shifts where the processor has it.
template <class Model>
core::RunStatus compressCounts(core::InputFile& in, core::OutputFile& out, Model& shared) {
  if (haveLzcntAndBmi2()) return compressModern(in, out, shared);
  return compressPlain(in, out, shared);
}

}  // namespace melskor
