// melsvio: matches against the last step after the same three bytes within 64 MiB blocks, coded
// as a flag and a unary length, and an order-2/1/0 literal model for everything else.

#include "core/codec.hpp"
#include "match/container.hpp"
#include "match/block_coder.hpp"
#include "melsvio/match_model.hpp"

namespace melsvio {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return melsvio::compressBlocks<melsvio::MatchModel>(in, out, run);
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return melsvio::decompressBlocks<melsvio::MatchModel>(in, out, run);
}

}  // namespace melsvio
