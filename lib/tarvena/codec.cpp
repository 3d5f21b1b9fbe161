// tarvena: tarvel's end-flag framing and one-per-bit coder over 19-bit contexts (the last two
// bytes and the top three bits of the third byte back) with counts that forget quickly.

#include "core/codec.hpp"
#include "end_flag/end_flag_framing.hpp"
#include "tarvena/tarvena_model.hpp"

namespace tarvena {

constexpr auto kRule = core::ShiftRule::OnePerBit;

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return tarvel::runEndFlagged<true, Order19Model, kRule, true>(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return tarvel::runEndFlagged<false, Order19Model, kRule, true>(in, out, run);
}

}  // namespace tarvena
