// tarvenu: tarvel's end-flag framing over a pool of order-0 to order-3 count slots, coded with
// the settle-all rule and no progress marks.

#include "core/codec.hpp"
#include "end_flag/end_flag_framing.hpp"
#include "tarvenu/tarvenu_model.hpp"

namespace {

constexpr auto kRule = core::ShiftRule::SettleAll;

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run&) {
  tarvenu::SlotPoolModel model;
  tarvel::compressEndFlagged<kRule>(in, out, model, nullptr);
  return core::RunOk;
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  tarvenu::SlotPoolModel model;
  run.trailing = tarvel::decompressEndFlagged<kRule>(in, out, model, nullptr);
  return core::RunOk;
}


}  // namespace

namespace tarvenu {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return ::compress(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return ::decompress(in, out, run);
}

}  // namespace tarvenu
