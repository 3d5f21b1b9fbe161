#pragma once
// A codec routine of one format, and the table of the fifteen formats.

#include <cstddef>

#include "core/files.hpp"
#include "core/progress.hpp"

namespace core {

// What a routine reports back, besides failures.
enum RunStatus : int {
  RunOk = 0,          // done; the format gives no verdict
  RunBadInput = 1,    // the decoder's verdict: bad input (run.note may say why)
  RunSuccessful = 2,  // the decoder's verdict: successful
};

using Routine = RunStatus (*)(InputFile& in, OutputFile& out, Run& run);

struct Format {
  const char* name;
  const char* model;         // the model in one line
  Routine compress;
  Routine decompress;
  bool hasOption;            // drunok's memory option
  unsigned optionMin, optionMax, optionDefault;
  bool needsLength;          // the stream starts with the input's length: it must be known first
  bool readsTwice;           // compressing reads the input twice
};

inline constexpr std::size_t kFormatCount = 15;
extern const Format kFormats[kFormatCount];

// The format of that name, nullptr if there is none.
const Format* findFormat(const char* name);

}  // namespace core
