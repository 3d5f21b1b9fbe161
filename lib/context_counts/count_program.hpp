#pragma once
// The program frame of the context-count compressors: the bare bit-coder stream in both
// directions, written and read by the branch-free loops of count_coder.hpp over a model given as
// a template argument, so that its predict and update are inlined into the coding loop.
// melskor, melskorin and melsdra differ only in the model they pass in.

#include <cstdint>

#include "coders/bit_coder.hpp"
#include "core/codec.hpp"
#include "core/tables.hpp"
#include "context_counts/count_coder.hpp"

namespace melskor {

template <class Model>
core::RunStatus compressWith(core::InputFile& in, core::OutputFile& out, core::Run&) {
  Model model;
  return compressCounts(in, out, model);
}

template <class Model>
core::RunStatus decompressWith(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  Model model;
  return decompressCounts(in, out, model, &run.trailing);
}

}  // namespace melskor
