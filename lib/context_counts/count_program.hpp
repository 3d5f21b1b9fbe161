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

// Each coded byte probes the count table at about Model::kProbesPerByte scattered places, so
// the size of the file being read tells whether huge pages pay: a short input keeps small pages
// and touches only a little of the table. (A decompressed file is rarely much shorter than its
// stream, and a much longer one is highly redundant and visits few places.) Input from a pipe
// cannot be measured and keeps the default.
template <class Model>
void choosePages(Model& model, core::InputFile& in) {
  std::int64_t size = in.fileSize();
  if (size >= 0)
    core::choosePageSize(model.counts, Model::kTableBytes,
                         Model::kProbesPerByte * static_cast<std::uint64_t>(size));
}

template <class Model>
core::RunStatus compressWith(core::InputFile& in, core::OutputFile& out, core::Run&) {
  Model model;
  choosePages(model, in);
  return compressCounts(in, out, model);
}

template <class Model>
core::RunStatus decompressWith(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  Model model;
  choosePages(model, in);
  return decompressCounts(in, out, model, &run.trailing);
}

}  // namespace melskor
