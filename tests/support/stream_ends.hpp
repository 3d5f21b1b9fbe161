#pragma once
// Cut and extended compressed files for the programs on the bit-output coder: every cut within
// the last 64 bytes and a few dozen further in, and 1 to 100 bytes appended.
//
// A format with a length header knows where its stream ends: every cut is refused with exit
// status 1 and a message, and bytes appended give the original back with a warning and exit
// status 2 (or, where they change how the last bits decode, the bad-input verdict).
//
// A format whose end is known only from the end of the file cannot tell a file that is exactly
// the compressed form of some other data: a cut or an extended file that happens to be one
// decodes to that data with the success line. Everything else must give the bad-input verdict.
// So a run with exit status 0 is checked by compressing what it wrote, which must give the file
// back byte for byte, and a run with exit status 2 (zero bytes after a stream) the same up to the
// bytes it ignored. The cases that the format cannot tell are counted and named in the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/run.hpp"

namespace stream_ends {

using namespace testing_support;

enum class End { Rule, LengthHeader };

inline const std::string kBadInputLine = " *** bad input file on decompress *** \n";

// Generated inputs: text of words, random bytes, and zeros with text (long runs code in few
// bits, so that the stream's last bytes hold many decisions).
inline std::vector<Bytes> sampleInputs() {
  const char* words[] = {"the ", "stream ", "ends ", "with ", "its ", "tail; ", "a ", "cut ",
                         "file ", "is ", "shorter\n"};
  Bytes text;
  std::uint32_t s = 77;
  while (text.size() < 2500) {
    s = s * 1103515245 + 12345;
    for (const char* c = words[(s >> 16) % 11]; *c; ++c) text.push_back(static_cast<std::uint8_t>(*c));
  }
  Bytes runs(3000, 0);
  runs.insert(runs.end(), text.begin(), text.begin() + 300);
  return {text, randomBytes(600, 41), runs};
}

struct Outcome {
  int status;
  Bytes output;
  std::string out, err;
};

inline Outcome decode(const std::string& prog, const ScratchDir& dir, const Bytes& file) {
  writeFile(dir.path("file"), file);
  RunResult r = run(prog, {"d", dir.path("file"), dir.path("out")});
  return {r.status, readFile(dir.path("out")), r.out, r.err};
}

inline Bytes compress(const std::string& prog, const ScratchDir& dir, const Bytes& plain) {
  writeFile(dir.path("plain"), plain);
  EXPECT_EQ(run(prog, {"c", dir.path("plain"), dir.path("packed")}).status, 0) << prog;
  return readFile(dir.path("packed"));
}

inline std::string warning(const std::string& prog, const ScratchDir& dir, std::size_t bytes) {
  return prog + ": " + dir.path("file") + ": " + std::to_string(bytes) +
         " bytes of trailing data after the compressed stream ignored\n";
}

// What a run of a format with an end rule may end with on a file that is not a whole stream:
// the bad-input verdict and the two bytes of value 5 after the output, or, for a file that is
// the compressed form of what was written (followed by zero bytes with exit status 2), success.
// Returns true for the latter.
inline bool expectRuleOutcome(const std::string& prog, const ScratchDir& dir, const Bytes& file,
                              const Outcome& o, const std::string& what) {
  if (o.status == 1) {
    EXPECT_NE(o.out.find(kBadInputLine), std::string::npos) << prog << " " << what;
    EXPECT_GE(o.output.size(), 2u) << prog << " " << what;
    if (o.output.size() >= 2) {
      EXPECT_EQ(o.output[o.output.size() - 1], 5) << prog << " " << what;
      EXPECT_EQ(o.output[o.output.size() - 2], 5) << prog << " " << what;
    }
    return false;
  }
  EXPECT_TRUE(o.status == 0 || o.status == 2) << prog << " " << what << ": " << o.status;
  Bytes again = compress(prog, dir, o.output);
  bool same = again.size() <= file.size() && std::equal(again.begin(), again.end(), file.begin()) &&
              std::all_of(file.begin() + static_cast<long>(again.size()), file.end(),
                          [](std::uint8_t b) { return b == 0; });
  EXPECT_TRUE(same) << prog << " " << what << ": exit " << o.status
                    << " on a file that is not the compressed form of its output";
  if (!same) return true;
  std::size_t extra = file.size() - again.size();
  EXPECT_EQ(o.status == 0, extra == 0) << prog << " " << what;
  if (o.status == 2) {
    EXPECT_EQ(o.err, warning(prog, dir, extra)) << prog << " " << what;
  }
  return true;
}

inline void expectEndsChecked(const std::string& prog, End end) {
  ScratchDir dir;
  int cuts = 0, cutsTaken = 0, appends = 0, appendsTaken = 0;
  for (const Bytes& plain : sampleInputs()) {
    Bytes packed = compress(prog, dir, plain);
    ASSERT_GT(packed.size(), 80u) << prog;
    std::vector<std::size_t> keeps;
    for (std::size_t k = packed.size() - 64; k < packed.size(); ++k) keeps.push_back(k);
    for (std::size_t i = 0; i < 30; ++i) keeps.push_back((packed.size() - 64) * i / 30);
    for (std::size_t keep : keeps) {
      Bytes cut(packed.begin(), packed.begin() + static_cast<long>(keep));
      Outcome o = decode(prog, dir, cut);
      std::string what = "cut to " + std::to_string(keep) + " of " + std::to_string(packed.size()) + " bytes";
      ++cuts;
      if (end == End::LengthHeader) {
        EXPECT_EQ(o.status, 1) << prog << " " << what;
        EXPECT_NE(o.out.find(kBadInputLine), std::string::npos) << prog << " " << what;
        EXPECT_NE(o.err.find(dir.path("file")), std::string::npos) << prog << " " << what << ": " << o.err;
        EXPECT_LE(o.output.size(), plain.size()) << prog << " " << what;
      } else {
        cutsTaken += expectRuleOutcome(prog, dir, cut, o, what);
      }
    }
    for (std::size_t n = 1; n <= 100; ++n) {
      Bytes longer = packed;
      Bytes noise = randomBytes(n, static_cast<std::uint32_t>(n * 7 + plain.size()));
      longer.insert(longer.end(), noise.begin(), noise.end());
      Outcome o = decode(prog, dir, longer);
      std::string what = std::to_string(n) + " bytes appended";
      ++appends;
      if (end == End::LengthHeader) {
        if (o.status == 2) {
          EXPECT_EQ(o.output, plain) << prog << " " << what;
          EXPECT_EQ(o.err, warning(prog, dir, n)) << prog << " " << what;
        } else {
          EXPECT_EQ(o.status, 1) << prog << " " << what;
          EXPECT_NE(o.err.find(dir.path("file")), std::string::npos) << prog << " " << what;
        }
      } else {
        appendsTaken += expectRuleOutcome(prog, dir, longer, o, what);
      }
    }
    // Zero bytes after a whole stream look like the zeros past the end that the end rule reads:
    // one or two are always recognised as trailing data.
    for (std::size_t n = 1; n <= 6; ++n) {
      Bytes padded = packed;
      padded.insert(padded.end(), n, 0);
      Outcome o = decode(prog, dir, padded);
      std::string what = std::to_string(n) + " zero bytes appended";
      if (end == End::LengthHeader || n <= 2) {
        EXPECT_EQ(o.status, 2) << prog << " " << what;
        EXPECT_EQ(o.output, plain) << prog << " " << what;
        EXPECT_EQ(o.err, warning(prog, dir, n)) << prog << " " << what;
      } else {
        expectRuleOutcome(prog, dir, padded, o, what);
      }
    }
  }
  if (end == End::Rule) {
    // Named, not failed: the file is exactly what the program writes for the data decoded.
    std::cout << prog << ": " << cutsTaken << " of " << cuts << " cuts and " << appendsTaken << " of "
              << appends << " extended files are the compressed form of their output, which the format "
              << "cannot tell from a whole file\n";
    // Such files are rare: a few in a hundred.
    EXPECT_LT(cutsTaken * 4, cuts) << prog;
    EXPECT_LT(appendsTaken * 4, appends) << prog;
  }
}

}  // namespace stream_ends
