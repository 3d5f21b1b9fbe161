// melsgar: melsvio's blocks, matches and literal model, with match lengths rounded down to a
// coarse scale and flag and length models indexed by the three preceding bytes.

#include "core/codec.hpp"
#include "melsgar/coarse_match.hpp"
#include "match/container.hpp"
#include "match/block_coder.hpp"

namespace melsgar {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return melsvio::compressBlocks<melsgar::CoarseMatchCode>(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return melsvio::decompressBlocks<melsgar::CoarseMatchCode>(in, out, run);
}

}  // namespace melsgar
