// tarvenu: tarvel's end-flag framing over a pool of order-0 to order-3 count slots, coded with
// the settle-all rule and no progress marks.

#include "core/codec.hpp"
#include "end_flag/end_flag_framing.hpp"
#include "tarvenu/tarvenu_model.hpp"

namespace tarvenu {

constexpr auto kRule = core::ShiftRule::SettleAll;

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return tarvel::runEndFlagged<true, SlotPoolModel, kRule, false>(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return tarvel::runEndFlagged<false, SlotPoolModel, kRule, false>(in, out, run);
}

}  // namespace tarvenu
