#pragma once
// Byte loops of the count programs: the shared byte loops of the bit coder, which write and read
// its stream with the carry coder, or, for a model that works by the depth of each decision in
// its byte (melskor's), loops of their own over the same stream. These unroll the eight
// decisions of a byte; the decoder (window_decoder.hpp) reads both predictions that may follow a
// decision before it is made and picks one without a branch, and the encoder, which knows the
// byte, reads only the one that follows and fetches the next row as the byte starts. The shared
// loops run the same model decision by decision (tests/melskor/depth_loops_test.cpp compares the
// two).

#include <cstdint>

#include "coders/bit_coder.hpp"
#include "coders/carry_decoder.hpp"
#include "core/cpu.hpp"
#include "core/files.hpp"
#include "context_counts/window_decoder.hpp"

namespace melskor {

template <class Model>
concept DepthModel = requires(Model m) {
  m.template look<0>();
  m.template learnKnown<0>(0);
  m.fetchRowAfter(0);
  m.c0;
};

// Decodes the decisions of depth kDepth to 7 of a byte. The model's c0 is the loop's: it holds
// the byte behind a leading 1 at the end. Returns 0, or when the end rule stopped the loop the
// c0 that the verdict needs (the model is not updated then).
template <int kDepth, bool kLzcnt, class Model>
[[gnu::always_inline]] inline unsigned decodeFrom(Model& model, WindowRegs& r,
                                                  core::StreamEnd& end) {
  auto ahead = model.template look<kDepth>();
  std::uint64_t keep, next;
  if (decideInWindow<kLzcnt>(r, end, model.predict(), keep, ahead.after0, ahead.after1, next))
      [[unlikely]]
    return static_cast<unsigned>(2 * model.c0 + static_cast<std::uint32_t>(keep + 1));
  model.template learn<kDepth>(keep, static_cast<std::uint32_t>(next));
  if constexpr (kDepth < 7)
    return decodeFrom<kDepth + 1, kLzcnt>(model, r, end);
  else
    return 0;
}

template <class Model, bool kLzcnt>
[[gnu::always_inline]] inline core::RunStatus decompressByDepth(core::InputFile& in,
                                                                core::OutputFile& out,
                                                                Model& shared,
                                                                std::uint64_t* trailing) {
  Model model = shared;  // a local copy stays in registers across the byte stores
  core::StreamEnd end{&in};
  WindowRegs r = startWindow(end);
  for (;;) {
    if (unsigned stop = decodeFrom<0, kLzcnt>(model, r, end)) [[unlikely]]
      return core::giveVerdict(end.endState, stop, core::endView(end), out, trailing);
    auto b = static_cast<std::uint8_t>(model.c0 - 256);
    out.put(b);
    model.byteUpdate(b);
  }
}

template <int kDepth, bool kLzcnt, class Model>
[[gnu::always_inline]] inline void encodeFrom(Model& model,
                                              core::CarryEncoder<kLzcnt, core::OutputFile>& coder,
                                              core::ByteQueue<core::OutputFile>& queue,
                                              std::uint32_t c) {
  std::uint32_t y = (c >> (7 - kDepth)) & 1;
  coder.template encode<false>(y, model.predict(), queue);  // predictions from tables below 4096
  model.template learnKnown<kDepth>(y);
  if constexpr (kDepth < 7) encodeFrom<kDepth + 1, kLzcnt>(model, coder, queue, c);
}

template <class Model, bool kLzcnt>
[[gnu::always_inline]] inline core::RunStatus compressByDepth(core::InputFile& in,
                                                              core::OutputFile& out,
                                                              Model& shared) {
  Model model = shared;
  core::ByteQueue<core::OutputFile> queue{&out};
  core::CarryEncoder<kLzcnt, core::OutputFile> coder;  // a local object: its fields stay in registers
  for (int c; (c = in.get()) >= 0;) {
    auto b = static_cast<std::uint8_t>(c);
    model.fetchRowAfter(b);
    encodeFrom<0, kLzcnt>(model, coder, queue, static_cast<std::uint32_t>(c));
    model.byteUpdate(b);
  }
  coder.flush(model.predict(), queue);
  return core::RunOk;
}

// Built for LZCNT with BMI2 and plainly (core/cpu.hpp), as the shared loops are; the Modern and
// Plain builds by name for the tests.
template <class Model>
core::RunStatus decompressDepthModern(core::InputFile& in, core::OutputFile& out, Model& shared,
                                      std::uint64_t* trailing) {
  return core::runModern(
      [&]<bool kLzcnt>() { return decompressByDepth<Model, kLzcnt>(in, out, shared, trailing); });
}
template <class Model>
core::RunStatus decompressDepthPlain(core::InputFile& in, core::OutputFile& out, Model& shared,
                                     std::uint64_t* trailing) {
  return core::runPlain(
      [&]<bool kLzcnt>() { return decompressByDepth<Model, kLzcnt>(in, out, shared, trailing); });
}
template <class Model>
core::RunStatus compressDepthModern(core::InputFile& in, core::OutputFile& out, Model& shared) {
  return core::runModern(
      [&]<bool kLzcnt>() { return compressByDepth<Model, kLzcnt>(in, out, shared); });
}
template <class Model>
core::RunStatus compressDepthPlain(core::InputFile& in, core::OutputFile& out, Model& shared) {
  return core::runPlain(
      [&]<bool kLzcnt>() { return compressByDepth<Model, kLzcnt>(in, out, shared); });
}

// trailing, where given, gets the count of zero bytes that follow a valid stream.
template <class Model>
core::RunStatus decompressCounts(core::InputFile& in, core::OutputFile& out, Model& shared,
                                 std::uint64_t* trailing = nullptr) {
  if constexpr (DepthModel<Model>) {
    return core::runBest(
        [&]<bool kLzcnt>() { return decompressByDepth<Model, kLzcnt>(in, out, shared, trailing); });
  } else {
    return core::decompressBytes(in, out, shared, nullptr, trailing);
  }
}

template <class Model>
core::RunStatus compressCounts(core::InputFile& in, core::OutputFile& out, Model& shared) {
  if constexpr (DepthModel<Model>) {
    return core::runBest(
        [&]<bool kLzcnt>() { return compressByDepth<Model, kLzcnt>(in, out, shared); });
  } else {
    return core::compressBytes(in, out, shared);
  }
}

}  // namespace melskor
