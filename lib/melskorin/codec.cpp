// melskorin: melskor with the high four bits of the byte three back added to its context.

#include "core/codec.hpp"
#include "context_counts/count_program.hpp"
#include "melskorin/melskorin_model.hpp"

namespace melskorin {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return melskor::compressWith<melskorin::WideOrder2Model>(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return melskor::decompressWith<melskorin::WideOrder2Model>(in, out, run);
}

}  // namespace melskorin
