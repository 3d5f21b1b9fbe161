// tarvel: order-2 context counts coded with the byte-output coder under the one-per-bit rule,
// with an end flag before every byte and a ruler progress bar.

#include "core/codec.hpp"
#include "end_flag/end_flag_framing.hpp"
#include "tarvel/tarvel_model.hpp"

namespace tarvel {

constexpr auto kRule = core::ShiftRule::OnePerBit;

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return tarvel::runEndFlagged<true, Order2Model, kRule, true>(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return tarvel::runEndFlagged<false, Order2Model, kRule, true>(in, out, run);
}

}  // namespace tarvel
