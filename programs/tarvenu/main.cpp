// tarvenu: tarvel's end-flag framing over a pool of order-0 to order-3 count slots, coded with
// the settle-all rule and no progress marks.

#include "core/shell.hpp"
#include "programs/tarvel/end_flag_framing.hpp"
#include "programs/tarvenu/tarvenu_model.hpp"

namespace {

constexpr auto kRule = core::ShiftRule::SettleAll;

core::RunStatus compress(core::InputFile& in, core::OutputFile& out) {
  tarvenu::SlotPoolModel model;
  tarvel::compressEndFlagged<kRule>(in, out, model, nullptr);
  return core::RunOk;
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out) {
  tarvenu::SlotPoolModel model;
  tarvel::decompressEndFlagged<kRule>(in, out, model, nullptr);
  return core::RunOk;
}

constexpr char kUsage[] =
    "To compress:   tarvo c input output\n"
    "To decompress: tarvo d input output\n";

}  // namespace

int main(int argc, char** argv) {
  return core::runProgram(argc, argv, {"tarvenu", kUsage, compress, decompress});
}
