// tarvel: order-2 context counts coded with the byte-output coder under the one-per-bit rule,
// with an end flag before every byte and a ruler progress bar.

#include "core/shell.hpp"
#include "programs/tarvel/end_flag_framing.hpp"
#include "programs/tarvel/tarvel_model.hpp"

namespace {

constexpr auto kRule = core::ShiftRule::OnePerBit;

core::RunStatus compress(core::InputFile& in, core::OutputFile& out) {
  tarvel::Order2Model model;
  core::ProgressBar bar = tarvel::rulerProgress(in);
  tarvel::compressEndFlagged<kRule>(in, out, model, &bar);
  return core::RunOk;
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out) {
  tarvel::Order2Model model;
  core::ProgressBar bar = tarvel::rulerProgress(in);
  tarvel::decompressEndFlagged<kRule>(in, out, model, &bar);
  return core::RunOk;
}

constexpr char kUsage[] =
    "tarvo - Stationary order 0 file compressor.\n"
    "Order-2 context counts, one end flag per byte.\n"
    "Written for this compressor suite.\n"
    "Help:\n"
    "To compress:   tarvo c input output\n"
    "To decompress: tarvo d input output\n";

}  // namespace

int main(int argc, char** argv) {
  return core::runProgram(argc, argv, {"tarvel", kUsage, compress, decompress});
}
