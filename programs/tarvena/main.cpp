// tarvena: tarvel's end-flag framing and one-per-bit coder over 19-bit contexts (the last two
// bytes and the top three bits of the third byte back) with counts that forget quickly.

#include <cstdio>

#include "core/shell.hpp"
#include "programs/tarvel/end_flag_framing.hpp"
#include "programs/tarvena/tarvena_model.hpp"

namespace {

constexpr auto kRule = core::ShiftRule::OnePerBit;

core::RunStatus compress(core::InputFile& in, core::OutputFile& out) {
  tarvena::Order19Model model;
  core::ProgressBar bar = tarvel::rulerProgress(in);
  tarvel::compressEndFlagged<kRule>(in, out, model, &bar);
  return core::RunOk;
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out) {
  tarvena::Order19Model model;
  core::ProgressBar bar = tarvel::rulerProgress(in);
  tarvel::decompressEndFlagged<kRule>(in, out, model, &bar);
  return core::RunOk;
}

// Four pieces padded with blanks to 82, 80, 79 and 82 characters, with no line breaks, then
// the two command lines.
char usage[82 + 80 + 79 + 82 + 72 + 1];

}  // namespace

int main(int argc, char** argv) {
  std::snprintf(usage, sizeof usage, "%-82s%-80s%-79s%-82s%s\n",
                "tarvo - Stationary order 0 file compressor.",
                "Counts per two bytes and three bits of the third, quick to forget.",
                "Written for this compressor suite.", "Help:",
                "To compress:   tarvo c input output\nTo decompress: tarvo d input output");
  return core::runProgram(argc, argv, {"tarvena", usage, compress, decompress});
}
