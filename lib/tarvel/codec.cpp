// tarvel: order-2 context counts coded with the byte-output coder under the one-per-bit rule,
// with an end flag before every byte and a ruler progress bar.

#include "core/codec.hpp"
#include "end_flag/end_flag_framing.hpp"
#include "tarvel/tarvel_model.hpp"

namespace {

constexpr auto kRule = core::ShiftRule::OnePerBit;

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  tarvel::Order2Model model;
  core::ProgressBar bar = tarvel::rulerProgress(run, in);
  tarvel::compressEndFlagged<kRule>(in, out, model, &bar);
  return core::RunOk;
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  tarvel::Order2Model model;
  core::ProgressBar bar = tarvel::rulerProgress(run, in);
  run.trailing = tarvel::decompressEndFlagged<kRule>(in, out, model, &bar);
  return core::RunOk;
}


}  // namespace

namespace tarvel {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return ::compress(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return ::decompress(in, out, run);
}

}  // namespace tarvel
