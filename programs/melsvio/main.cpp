// melsvio: matches against the last step after the same three bytes within 64 MiB blocks, coded
// as a flag and a unary length, and an order-2/1/0 literal model for everything else.

#include "core/shell.hpp"
#include "programs/melstane/container.hpp"
#include "programs/melsvio/block_coder.hpp"
#include "programs/melsvio/match_model.hpp"

int main(int argc, char** argv) {
  return core::runProgram(argc, argv,
                          {"melsvio", melstane::kUsage, melsvio::compressBlocks<melsvio::MatchModel>,
                           melsvio::decompressBlocks<melsvio::MatchModel>});
}
