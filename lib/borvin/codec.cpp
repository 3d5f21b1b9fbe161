// borvin: a growing tree over the last 128 coded bits predicts each bit; bit coder, plain
// progress marks, no header.

#include "core/codec.hpp"
#include "borvin/history_tree.hpp"
#include "bit_history/history_frame.hpp"

namespace borvin {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return druna::compressWith<borvin::HistoryTree>(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return druna::decompressWith<borvin::HistoryTree>(in, out, run);
}

}  // namespace borvin
