// druna: the last 27 coded bits select a count pair, with successor boosting; bit coder, plain
// progress marks, no header. Decompressing runs the program's own decoding loop.

#include "programs/druna/bit_history_model.hpp"
#include "programs/druna/history_decoder.hpp"
#include "programs/druna/history_frame.hpp"

namespace {

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out) {
  druna::BitHistoryModel model;
  model.choosePageSize(druna::expectedBits(in));
  core::ProgressBar bar;
  core::beginForFile(bar, in, core::ProgressStyle::Plain);
  return druna::decodeHistoryStream(in, out, model, bar);
}

}  // namespace

int main(int argc, char** argv) {
  const core::Program program{"druna", druna::kUsage,
                              druna::compressWith<druna::BitHistoryModel>, decompress};
  return core::runProgram(argc, argv, program);
}
