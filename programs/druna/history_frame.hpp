#pragma once
// The frame shared by the bit-history programs: a model over the coded bit stream driven by the
// bit coder's byte loops, plain ">" progress marks in both directions and no header. The model
// type is a template argument, so its predict and update are inlined into the coding loops.

#include <cstdint>

#include "core/bit_coder.hpp"
#include "core/progress.hpp"
#include "core/shell.hpp"

namespace druna {

inline constexpr char kUsage[] =
    "To compress:   druna c input output\n"
    "To decompress: druna d input output\n";

// The bits a run will code, for the model's choice of page size: eight per byte of the file
// being read (at least that many when decompressing), or many when it cannot be measured.
inline std::uint64_t expectedBits(core::InputFile& in) {
  const std::int64_t size = in.fileSize();
  return size < 0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(size) * 8;
}

template <class Model>
core::RunStatus compressWith(core::InputFile& in, core::OutputFile& out) {
  Model model;
  model.choosePageSize(expectedBits(in));
  core::ProgressBar bar;
  core::beginForFile(bar, in, core::ProgressStyle::Plain);
  return core::compressBytes(in, out, model, &bar);
}

template <class Model>
core::RunStatus decompressWith(core::InputFile& in, core::OutputFile& out) {
  Model model;
  model.choosePageSize(expectedBits(in));
  core::ProgressBar bar;
  core::beginForFile(bar, in, core::ProgressStyle::Plain);
  return core::decompressBytes(in, out, model, &bar);
}

// The whole program: name is the prefix of error messages, usage the text of a failed
// argument test.
template <class Model>
int runHistoryProgram(int argc, char** argv, const char* name, const char* usage = kUsage) {
  const core::Program program{name, usage, compressWith<Model>, decompressWith<Model>};
  return core::runProgram(argc, argv, program);
}

}  // namespace druna
