// tarvel: order-2 context counts coded with the byte-output coder under the one-per-bit rule,
// with an end flag before every byte and a ruler progress bar.

#include "core/codec.hpp"
#include "end_flag/end_flag_framing.hpp"
#include "tarvel/tarvel_model.hpp"

namespace tarvel {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return tarvel::runEndFlagged<true, tarvel::Order2Model, core::ShiftRule::OnePerBit, true>(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return tarvel::runEndFlagged<false, tarvel::Order2Model, core::ShiftRule::OnePerBit, true>(in, out, run);
}

}  // namespace tarvel
