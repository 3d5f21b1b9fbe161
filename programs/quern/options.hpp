#pragma once
// The command line of quern: what it asks for, read from the arguments.

#include <cstdint>
#include <string>
#include <vector>

#include "core/codec.hpp"

namespace quern {

enum class Operation { Compress, Decompress, Test, List, Bench, Identify };

// The block size when none is given (see quern(1) for how it was chosen).
inline constexpr std::uint64_t kDefaultBlockSize = std::uint64_t{32} << 20;

struct Settings {
  Operation operation = Operation::Compress;
  bool toStdout = false;             // -c
  const char* output = nullptr;      // -o FILE
  bool removeInput = false;          // --rm
  bool force = false;                // -f
  int verbosity = 1;                 // 0 with -q, 2 with -v
  const core::Format* format = nullptr;
  bool hasOption = false;            // -O given
  unsigned option = 0;
  bool raw = false;                  // --raw
  std::vector<const core::Format*> formats;  // every -F, in order, for --bench and --best
  unsigned threads = 0;              // -T; 0: as many as the processors
  std::uint64_t blockSize = kDefaultBlockSize;  // -B; 0: one block
  bool best = false;                 // --best
  bool formatOnly = false;           // --format-only: --bench without the frame
  bool markdown = false;             // --markdown: --bench's tables in Markdown
  std::vector<const char*> files;    // "-" is standard input
};

// What the arguments ask for: a run over the files, or an answer printed at once.
enum class Request { Run, Help, Version, ListFormats, Refused };

// Reads the arguments into settings. A refusal has its message (without the "quern: "
// prefix) in error.
Request parseArguments(int argc, char** argv, Settings& settings, std::string& error);

void printHelp();
void printVersion();
void printFormats();

}  // namespace quern
