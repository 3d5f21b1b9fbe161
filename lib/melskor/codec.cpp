// melskor: order-2 context counts coded with the bit-output coder; the compressed file is the
// bare coder stream.

#include "core/codec.hpp"
#include "context_counts/count_program.hpp"
#include "melskor/melskor_model.hpp"

namespace melskor {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return melskor::compressWith<melskor::Order2Model>(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return melskor::decompressWith<melskor::Order2Model>(in, out, run);
}

}  // namespace melskor
