#pragma once
// The frame shared by the bit-history programs: a model over the coded bit stream driven by the
// bit coder's byte loops, plain ">" progress marks in both directions and no header. The model
// type is a template argument, so its predict and update are inlined into the coding loops.

#include <cstdint>

#include "coders/bit_coder.hpp"
#include "core/progress.hpp"
#include "core/codec.hpp"

namespace druna {

// Runs body with a new model: one that holds its own table, or a view of a pool made for it
// (Model::makePages) that lives as long as the run.
template <class Model, class Body>
core::RunStatus withModel(Body body) {
  if constexpr (requires { Model::makePages(); }) {
    auto pages = Model::makePages();
    Model model(pages);
    return body(model);
  } else {
    Model model;
    return body(model);
  }
}

template <class Model>
core::RunStatus compressWith(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return withModel<Model>([&](Model& model) {
    core::ProgressBar bar;
    core::beginForFile(bar, run, in, core::ProgressStyle::Plain);
    return core::compressBytes(in, out, model, &bar);
  });
}

template <class Model>
core::RunStatus decompressWith(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return withModel<Model>([&](Model& model) {
    core::ProgressBar bar;
    core::beginForFile(bar, run, in, core::ProgressStyle::Plain);
    return core::decompressBytes(in, out, model, &bar, &run.trailing);
  });
}

}  // namespace druna
