#pragma once
// The bit coder's stream written without a loop per shift.
//
// The encoder keeps the interval as its absolute low end and its width; the decoder keeps x1,
// the width and the code value's distance from x1, and takes the stream bits from a 64-bit
// buffer. The bit-by-bit coder's x1 is the low 32 bits of `low` with the top bit cleared; that
// top bit is set exactly while bits are pending. Pending bits go out as a 0 followed by 1s, and
// a 1 that settles them is a carry out of the low 32 bits, which turns them into a 1 followed
// by 0s.

#include <cstdint>

#include "coders/carry_shifts.hpp"
#include "coders/split.hpp"
#include "core/codec.hpp"
#include "core/cpu.hpp"
#include "core/files.hpp"
#include "core/progress.hpp"

namespace core {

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

template <bool kLzcnt, class Sink>
struct CarryEncoder {
  std::uint64_t low = 0;  // output bits above the low 32 bits, at most 7 between decisions
  std::uint32_t w = 0xffffffff;
  std::uint32_t nb = 0;  // output bits held in low

  // kChecked: whether the split is checked; a model whose predictions are proven to lie in 0 to
  // 4095 may leave it out.
  template <bool kChecked = true>
  [[gnu::always_inline]] void encode(std::uint32_t y, unsigned p, ByteQueue<Sink>& queue) {
    std::uint32_t below = (w >> 12) * p;
    if (kChecked && below >= w) [[unlikely]]
      splitBroken();
    // A 1 keeps the lower part: w = below. A 0 keeps the upper: low + below + 1, w - below - 1.
    // Both picked by conditional moves on the bit, which a branch predictor could not foresee.
    std::uint32_t up = below + 1;
    std::uint64_t lowZero = low + up;
    std::uint32_t width = below, wZero = w - up;
#if QUERN_X86
    asm("test %[y], %[y]\n\t"
        "cmovz %[lowZero], %[low]\n\t"
        "cmovz %[wZero], %[width]"
        : [low] "+r"(low), [width] "+r"(width)
        : [y] "r"(y), [lowZero] "r"(lowZero), [wZero] "r"(wZero)
        : "cc");
#else
    if (y == 0) {
      low = lowZero;
      width = wZero;
    }
#endif
    w = width;
    std::uint32_t j = leadingZeros<kLzcnt>(w);
    if (j > 24) [[unlikely]] {
      shift(queue);  // only w = 0 (a 1 coded with p = 0)
      return;
    }
    std::uint32_t k = shiftCount(j, low, low + w);
    low <<= k;
    w = static_cast<std::uint32_t>(((std::uint64_t{w} + 1) << k) - 1);
    nb += k;
    if (nb >= 8) {
      low = queue.take(low, nb);
      nb &= 7;
    }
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
    std::uint32_t xmid = splitInterval(x1, x1 + w, p);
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

// The byte loops below take any progress bar with tick(count), a ProgressBar in the programs.
template <class Model, bool kLzcnt, class Bar>
[[gnu::always_inline]] inline RunStatus compressWithCarry(InputFile& in, OutputFile& out,
                                                          Model& shared, Bar* bar) {
  // A local copy of the model's state, so that its fields stay in registers: the byte stores of
  // the output buffer could otherwise alias them and force a reload after every byte put.
  Model model = shared;
  ByteQueue<OutputFile> queue{&out};
  CarryEncoder<kLzcnt, OutputFile> coder;
  std::uint64_t count = 0;
  for (int c; (c = in.get()) >= 0;) {
    std::uint32_t bits = static_cast<std::uint32_t>(c) << 24;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i, bits <<= 1) {
      std::uint32_t y = bits >> 31;
      coder.encode(y, model.predict(), queue);
      model.update(static_cast<int>(y));
    }
    model.byteUpdate(static_cast<std::uint8_t>(c));
    if (bar != nullptr) bar->tick(++count);
  }
  coder.flush(model.predict(), queue);
  return RunOk;
}

// The loop built for LZCNT with BMI2 and plainly (core/cpu.hpp); compressBytes picks one.
template <class Model, class Bar = ProgressBar>
RunStatus compressModern(InputFile& in, OutputFile& out, Model& shared, Bar* bar) {
  return runModern(
      [&]<bool kLzcnt>() { return compressWithCarry<Model, kLzcnt>(in, out, shared, bar); });
}

template <class Model, class Bar = ProgressBar>
RunStatus compressPlain(InputFile& in, OutputFile& out, Model& shared, Bar* bar) {
  return runPlain(
      [&]<bool kLzcnt>() { return compressWithCarry<Model, kLzcnt>(in, out, shared, bar); });
}

}  // namespace core
