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

// The total is the length of the file being read. A file that cannot be measured (a pipe) takes
// the largest 32-bit total, which keeps the marks as sparse as for a very large file.
inline void startProgress(core::ProgressBar& bar, core::InputFile& in) {
  std::int64_t total = in.fileSize();
  bar.begin(total < 0 ? 0xffffffffu : static_cast<std::uint64_t>(total),
            core::ProgressStyle::Plain);
}

template <class Model>
core::RunStatus compressWith(core::InputFile& in, core::OutputFile& out) {
  Model model;
  core::ProgressBar bar;
  startProgress(bar, in);
  return core::compressBytes(in, out, model, &bar);
}

template <class Model>
core::RunStatus decompressWith(core::InputFile& in, core::OutputFile& out) {
  Model model;
  core::ProgressBar bar;
  startProgress(bar, in);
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
