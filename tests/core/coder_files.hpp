#pragma once
// Runs a coder against real files in a scratch folder, as the programs do; a file that cannot be
// opened fails the test.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/files.hpp"
#include "tests/support/run.hpp"

namespace testing_support {

// Calls body with an open output file and returns the bytes it wrote.
inline Bytes encodeToBytes(const std::function<void(core::OutputFile&)>& body) {
  ScratchDir dir;
  std::string path = dir.path("stream");
  {
    core::OutputFile out;
    if (!out.open(path.c_str())) {
      ADD_FAILURE() << "cannot open " << path;
      return {};
    }
    body(out);
    out.close();
  }
  return readFile(path);
}

// Calls body with an input file holding the given bytes.
inline void decodeFromBytes(const Bytes& stream, const std::function<void(core::InputFile&)>& body) {
  ScratchDir dir;
  std::string path = dir.path("stream");
  writeFile(path, stream);
  core::InputFile in;
  if (!in.open(path.c_str())) {
    ADD_FAILURE() << "cannot open " << path;
    return;
  }
  body(in);
}

}  // namespace testing_support
