// tarvena: tarvel's end-flag framing and one-per-bit coder over 19-bit contexts (the last two
// bytes and the top three bits of the third byte back) with counts that forget quickly.

#include <cstdio>

#include "core/codec.hpp"
#include "end_flag/end_flag_framing.hpp"
#include "tarvena/tarvena_model.hpp"

namespace {

constexpr auto kRule = core::ShiftRule::OnePerBit;

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  tarvena::Order19Model model;
  core::ProgressBar bar = tarvel::rulerProgress(run, in);
  tarvel::compressEndFlagged<kRule>(in, out, model, &bar);
  return core::RunOk;
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  tarvena::Order19Model model;
  core::ProgressBar bar = tarvel::rulerProgress(run, in);
  run.trailing = tarvel::decompressEndFlagged<kRule>(in, out, model, &bar);
  return core::RunOk;
}


}  // namespace

namespace tarvena {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return ::compress(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return ::decompress(in, out, run);
}

}  // namespace tarvena
