// tarvena: tarvel's end-flag framing and one-per-bit coder over 19-bit contexts (the last two
// bytes and the top three bits of the third byte back) with counts that forget quickly.

#include "core/codec.hpp"
#include "end_flag/end_flag_framing.hpp"
#include "tarvena/tarvena_model.hpp"

namespace tarvena {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return tarvel::runEndFlagged<true, tarvena::Order19Model, core::ShiftRule::OnePerBit, true>(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return tarvel::runEndFlagged<false, tarvena::Order19Model, core::ShiftRule::OnePerBit, true>(in, out, run);
}

}  // namespace tarvena
