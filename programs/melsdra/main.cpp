// melsdra: counts per run of recent decisions, coded with the bit-output coder.

#include "programs/melskor/count_program.hpp"
#include "programs/melsdra/decode_loop.hpp"
#include "programs/melsdra/melsdra_model.hpp"

namespace {

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out) {
  melsdra::BitStateModel model;
  melskor::choosePages(model, in);
  return melsdra::decode(in, out, model);
}

}  // namespace

int main(int argc, char** argv) {
  return core::runProgram(argc, argv,
                          {"melsdra", melskor::kUsage,
                           melskor::compressWith<melsdra::BitStateModel>, decompress});
}
