// drunis: druna's frame with two mirrored 28-bit histories as the model; it answers to the
// same usage text as druna.

#include "core/codec.hpp"
#include "bit_history/history_frame.hpp"
#include "drunis/mirrored_history_model.hpp"

namespace drunis {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return druna::compressWith<drunis::MirroredHistoryModel>(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return druna::decompressWith<drunis::MirroredHistoryModel>(in, out, run);
}

}  // namespace drunis
