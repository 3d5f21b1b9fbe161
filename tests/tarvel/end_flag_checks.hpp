#pragma once
// Checks shared by the end-flag programs (tarvel, tarvena, tarvenu).

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run.hpp"

namespace testing_support {

// A stream cut short is refused with the byte coder's message; a flipped byte or a file of
// random bytes decodes to something else or is refused, never worse.
inline void expectCutDamagedAndForeignStreams(const std::string& prog, const Bytes& text) {
  ScratchDir dir;
  writeFile(dir.path("text"), text);
  ASSERT_EQ(run(prog, {"c", dir.path("text"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));

  // A stream cut short makes the decoder read past its end further than a whole one can.
  for (std::size_t keep : {std::size_t{0}, packed.size() / 2, packed.size() - 4}) {
    writeFile(dir.path("cut"), Bytes(packed.begin(), packed.begin() + static_cast<long>(keep)));
    RunResult r = run(prog, {"d", dir.path("cut"), dir.path("out")});
    EXPECT_EQ(r.status, 1) << keep;
    EXPECT_EQ(r.err, prog + ": " + dir.path("cut") +
                         ": damaged or truncated compressed data (the stream ends too early)\n");
    EXPECT_FALSE(fileExists(dir.path("out"))) << keep;
  }

  // A flipped byte or a file of random bytes decodes to something or is refused, never worse.
  packed[packed.size() / 3] ^= 0x10;
  writeFile(dir.path("flipped"), packed);
  writeFile(dir.path("foreign"), randomBytes(5000, 11));
  for (const char* name : {"flipped", "foreign"}) {
    RunResult r = run(prog, {"d", dir.path(name), dir.path("out")});
    if (r.status == 0) {
      EXPECT_NE(readFile(dir.path("out")), text) << name;
    } else {
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_NE(r.err.find("damaged or truncated"), std::string::npos) << name << r.err;
    }
  }
}

}  // namespace testing_support
