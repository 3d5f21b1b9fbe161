#pragma once
// Checks shared by the end-flag programs (tarvel, tarvena, tarvenu).

#include <gtest/gtest.h>

#include <string>

#include "tests/core/stream_end_checks.hpp"
#include "tests/support/run.hpp"

namespace testing_support {

inline EndChecked endFlagProgram(const std::string& prog) { return {prog, {"c"}, 1, false, "", true}; }

// Cut and extended streams of the repository's small inputs (see stream_end_checks.hpp), and
// the stream of text cut in half and short by four bytes; a flipped byte or a file of random
// bytes decodes to something else or is refused, never worse.
inline void expectCutDamagedAndForeignStreams(const std::string& prog, const Bytes& text) {
  for (const Bytes& plain : endCheckInputs()) expectCutsAndAppendsTold(endFlagProgram(prog), plain);

  ScratchDir dir;
  writeFile(dir.path("text"), text);
  ASSERT_EQ(run(prog, {"c", dir.path("text"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  for (std::size_t keep : {packed.size() / 2, packed.size() - 4})
    expectRefusedOrExact(endFlagProgram(prog), dir, Bytes(packed.begin(), packed.begin() + static_cast<long>(keep)),
                         "the first " + std::to_string(keep) + " bytes");

  packed[packed.size() / 3] ^= 0x10;
  writeFile(dir.path("flipped"), packed);
  writeFile(dir.path("foreign"), randomBytes(5000, 11));
  for (const char* name : {"flipped", "foreign"}) {
    RunResult r = run(prog, {"d", dir.path(name), dir.path("out")});
    if (r.status == 0) {
      EXPECT_NE(readFile(dir.path("out")), text) << name;
    } else {
      EXPECT_TRUE(r.status == 1 || r.status == 2) << name;
      EXPECT_NE(r.err.find(r.status == 1 ? "damaged or truncated" : "trailing data"), std::string::npos)
          << name << r.err;
    }
  }
}

}  // namespace testing_support
