// melsdra: counts per run of recent decisions, coded with the bit-output coder.

#include "core/codec.hpp"
#include "context_counts/count_program.hpp"
#include "melsdra/melsdra_model.hpp"

namespace melsdra {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return melskor::compressWith<melsdra::BitStateModel>(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return melskor::decompressWith<melsdra::BitStateModel>(in, out, run);
}

}  // namespace melsdra
