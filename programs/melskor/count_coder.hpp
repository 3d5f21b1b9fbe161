#pragma once
// Byte loops of the count programs: the shared byte loops of the bit coder, which write and read
// its stream with the carry coder.

#include "core/bit_coder.hpp"
#include "core/files.hpp"

namespace melskor {

template <class Model>
core::RunStatus decompressCounts(core::InputFile& in, core::OutputFile& out, Model& shared) {
  return core::decompressBytes(in, out, shared);
}

template <class Model>
core::RunStatus compressCounts(core::InputFile& in, core::OutputFile& out, Model& shared) {
  return core::compressBytes(in, out, shared);
}

}  // namespace melskor
