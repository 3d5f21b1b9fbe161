#pragma once
// The end-flag framing shared by tarvel and its variants: before every byte an end flag of 0,
// then the byte's eight bits from the most significant; after the last byte an end flag of 1.
// The stream is the byte coder's output alone, with no header. The model is a template argument
// so that its predict and update are inlined into these loops.

#include <cstdint>

#include "coders/byte_coder.hpp"
#include "core/files.hpp"
#include "core/progress.hpp"
#include "core/codec.hpp"

namespace tarvel {

// Model interface: predict() -> probability 0..4095 that the next bit is 1, update(bit), and
// nextByte(byte) after the eighth data bit of every byte.

template <core::ShiftRule Rule, class Model>
void compressEndFlagged(core::InputFile& in, core::OutputFile& out, Model& model,
                        core::ProgressBar* bar) {
  core::ByteCoder<Rule> coder;
  coder.initCompress(out);
  std::uint64_t count = 0;
  for (int c; (c = in.get()) >= 0;) {
    coder.encodeBit(0, model.predict());
    model.update(0);
    for (int i = 7; i >= 0; --i) {
      int y = (c >> i) & 1;
      coder.encodeBit(y, model.predict());
      model.update(y);
    }
    model.nextByte(static_cast<std::uint8_t>(c));
    if (bar != nullptr) bar->tick(++count);
  }
  coder.encodeBit(1, model.predict());
  model.update(1);
  coder.flush();
}

// Ticks the progress bar with the running number of compressed bytes read.
struct ReadTicker {
  core::ProgressBar* bar = nullptr;
  std::uint64_t reads = 0;
  void operator()() {
    ++reads;
    if (bar != nullptr) bar->tick(reads);
  }
};

// Returns the number of bytes after the end of the stream.
template <core::ShiftRule Rule, class Model>
std::uint64_t decompressEndFlagged(core::InputFile& in, core::OutputFile& out, Model& model,
                                   core::ProgressBar* bar) {
  core::ByteCoder<Rule, ReadTicker> coder;
  coder.notice.bar = bar;
  coder.initDecompress(in);
  for (;;) {
    int flag = coder.decodeBit(model.predict());
    model.update(flag);
    if (flag) return coder.finishDecoding();
    unsigned c = 1;
    for (int i = 0; i < 8; ++i) {
      int y = coder.decodeBit(model.predict());
      model.update(y);
      c = 2 * c + static_cast<unsigned>(y);
    }
    auto b = static_cast<std::uint8_t>(c - 256);
    out.put(b);
    model.nextByte(b);
  }
}

// A format's routine over Model, compressing or not: with kRuler both directions draw the ruler,
// whose total is the size of the file read (tarvel, tarvena); without it they show no marks
// (tarvenu).
template <bool kCompress, class Model, core::ShiftRule Rule, bool kRuler>
core::RunStatus runEndFlagged(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  Model model;
  core::ProgressBar bar;
  if constexpr (kRuler) core::beginForFile(bar, run, in, core::ProgressStyle::Ruler);
  core::ProgressBar* marks = kRuler ? &bar : nullptr;
  if constexpr (kCompress)
    compressEndFlagged<Rule>(in, out, model, marks);
  else
    run.trailing = decompressEndFlagged<Rule>(in, out, model, marks);
  return core::RunOk;
}

}  // namespace tarvel
