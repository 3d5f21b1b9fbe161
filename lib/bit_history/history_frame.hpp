#pragma once
// The frame shared by the bit-history programs: a model over the coded bit stream driven by the
// bit coder's byte loops, plain ">" progress marks in both directions and no header. The model
// type is a template argument, so its predict and update are inlined into the coding loops.

#include <cstdint>

#include "coders/bit_coder.hpp"
#include "core/progress.hpp"
#include "core/codec.hpp"

namespace druna {

// The bits a run will code, for the model's choice of page size: eight per byte of the file
// being read (at least that many when decompressing), or many when it cannot be measured.
inline std::uint64_t expectedBits(core::InputFile& in) {
  const std::int64_t size = in.fileSize();
  return size < 0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(size) * 8;
}

template <class Model>
core::RunStatus compressWith(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  Model model;
  model.choosePageSize(expectedBits(in));
  core::ProgressBar bar;
  core::beginForFile(bar, run, in, core::ProgressStyle::Plain);
  return core::compressBytes(in, out, model, &bar);
}

template <class Model>
core::RunStatus decompressWith(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  Model model;
  model.choosePageSize(expectedBits(in));
  core::ProgressBar bar;
  core::beginForFile(bar, run, in, core::ProgressStyle::Plain);
  return core::decompressBytes(in, out, model, &bar, &run.trailing);
}

}  // namespace druna
