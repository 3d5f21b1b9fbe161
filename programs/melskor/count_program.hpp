#pragma once
// The program frame of the context-count compressors: the bare bit-coder stream in both
// directions, driven by the shared byte loops over a model given as a template argument so that
// its predict and update are inlined into the coding loop. melskor, melskorin and melsdra differ
// only in the model they pass in.

#include "core/bit_coder.hpp"
#include "core/shell.hpp"

namespace melskor {

// All three programs share this usage text.
inline constexpr char kUsage[] =
    "To compress:   melsk c input output\n"
    "To decompress: melsk d input output\n";

template <class Model>
core::RunStatus compressWith(core::InputFile& in, core::OutputFile& out) {
  Model model;
  return core::compressBytes(in, out, model);
}

template <class Model>
core::RunStatus decompressWith(core::InputFile& in, core::OutputFile& out) {
  Model model;
  return core::decompressBytes(in, out, model);
}

// The whole run of a context-count program; returns the exit status.
template <class Model>
int runCountProgram(int argc, char** argv, const char* name) {
  return core::runProgram(argc, argv,
                          {name, kUsage, compressWith<Model>, decompressWith<Model>});
}

}  // namespace melskor
