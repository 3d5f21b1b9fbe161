// melsgar: melsvio's blocks, matches and literal model, with match lengths rounded down to a
// coarse scale and flag and length models indexed by the three preceding bytes.

#include "core/shell.hpp"
#include "programs/melsgar/coarse_match.hpp"
#include "programs/melstane/container.hpp"
#include "programs/melsvio/block_coder.hpp"

int main(int argc, char** argv) {
  using Code = melsgar::CoarseMatchCode;
  return core::runProgram(argc, argv,
                          {"melsgar", melstane::kUsage, melsvio::compressBlocks<Code>,
                           melsvio::decompressBlocks<Code>});
}
