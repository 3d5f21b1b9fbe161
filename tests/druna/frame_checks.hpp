#pragma once
// Checks shared by the bit-history programs (druna, drunis, borvin), which run in one frame:
// the bit coder's stream with no header, plain ">" marks in both directions (counted by the
// bytes the decoder has read while decompressing), the verdict lines and the usage text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run.hpp"

namespace frame_checks {

using namespace testing_support;

inline const std::string kSuccess = " ** successful most likely error free decompression ** \n";
inline const std::string kBadInput = " *** bad input file on decompress *** \n";

// The report line up to the elapsed time, which varies.
inline std::string reportStart(const std::string& in, std::size_t inBytes, const std::string& out,
                               std::size_t outBytes) {
  return in + " (" + std::to_string(inBytes) + " bytes) -> " + out + " (" +
         std::to_string(outBytes) + " bytes) in ";
}

inline std::size_t countOf(const std::string& s, char c) {
  std::size_t n = 0;
  for (char ch : s) n += ch == c;
  return n;
}

// A plain input and what it must compress to: the exact stream, or only its length where that
// is all that is known.
struct Stream {
  const char* name;
  Bytes plain;
  const char* packed;      // hex, or nullptr
  std::size_t packedSize;  // used when packed is nullptr
};

// Compresses each input, compares the stream, and decompresses it back with the success verdict.
inline void expectStreams(const std::string& prog, const std::vector<Stream>& streams) {
  for (const auto& s : streams) {
    ScratchDir dir;
    writeFile(dir.path("in"), s.plain);
    RunResult c = run(prog, {"c", dir.path("in"), dir.path("packed")});
    ASSERT_EQ(c.status, 0) << s.name << c.err;
    Bytes packed = readFile(dir.path("packed"));
    if (s.packed != nullptr)
      EXPECT_EQ(toHex(packed), s.packed) << s.name;
    else
      EXPECT_EQ(packed.size(), s.packedSize) << s.name;
    RunResult d = run(prog, {"d", dir.path("packed"), dir.path("out")});
    EXPECT_EQ(d.status, 0) << s.name << d.err;
    EXPECT_NE(d.out.find(kSuccess), std::string::npos) << s.name << ": " << d.out;
    EXPECT_EQ(readFile(dir.path("out")), s.plain) << s.name;
  }
}

inline void expectUsage(const std::string& prog, const std::string& usage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"x", "a", "b"}}) {
    RunResult r = run(prog, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage);
  }
}

// Exact console output of the small cases: no marks for an empty input, one per byte below 79
// bytes, the verdict lines before the report, and the bad-input ending of an empty stream.
inline void expectConsole(const std::string& prog) {
  ScratchDir dir;
  const std::string in = dir.path("in"), packed = dir.path("packed"), out = dir.path("out");

  writeFile(in, {});
  RunResult r = run(prog, {"c", in, packed});
  EXPECT_EQ(r.out.rfind(reportStart(in, 0, packed, 1), 0), 0u) << r.out;
  r = run(prog, {"d", packed, out});
  EXPECT_EQ(r.out.rfind(kSuccess + reportStart(packed, 1, out, 0), 0), 0u) << r.out;

  writeFile(in, randomBytes(40, 1));
  r = run(prog, {"c", in, packed});
  std::size_t packedSize = readFile(packed).size();
  EXPECT_EQ(r.out.rfind(std::string(40, '>') + reportStart(in, 40, packed, packedSize), 0), 0u)
      << r.out;
  // A compressed file under 79 bytes: a mark after every byte written.
  r = run(prog, {"d", packed, out});
  EXPECT_EQ(
      r.out.rfind(std::string(40, '>') + kSuccess + reportStart(packed, packedSize, out, 40), 0),
      0u)
      << r.out;

  writeFile(packed, {});
  r = run(prog, {"d", packed, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind(kBadInput + reportStart(packed, 0, out, 2), 0), 0u) << r.out;
  EXPECT_EQ(toHex(readFile(out)), "05 05");
}

// While decompressing, the marks follow the bytes read from the compressed file, not the bytes
// written: text that compresses well would otherwise print far more than 80 marks.
inline void expectDecompressMarksFollowTheInput(const std::string& prog) {
  ScratchDir dir;
  Bytes text;
  const std::string line = "the marks follow the bytes the decoder has read, line ";
  for (int i = 0; text.size() < 40000; ++i) {
    for (char ch : line + std::to_string(i * 7919 % 1000) + "\n")
      text.push_back(static_cast<std::uint8_t>(ch));
  }
  writeFile(dir.path("in"), text);
  ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0);
  std::size_t packed = readFile(dir.path("packed")).size();
  ASSERT_GT(packed, 79u * 4);
  ASSERT_LT(packed * 2, text.size());
  RunResult d = run(prog, {"d", dir.path("packed"), dir.path("out")});
  ASSERT_EQ(d.status, 0);
  // The decoder has read between packed + 1 and packed + 4 bytes by the last byte written.
  const std::size_t step = packed / 79;
  std::size_t marks = countOf(d.out.substr(0, d.out.find(' ')), '>');
  EXPECT_GE(marks, packed / step);
  EXPECT_LE(marks, (packed + 3) / step + 1);
}

// A table that cannot be obtained ends the run with a message naming the memory, status 1 and
// no output file left behind.
inline void expectRefusalWithoutMemory(const std::string& prog, std::uint64_t limitBytes) {
  ScratchDir dir;
  writeFile(dir.path("in"), fromText("some input"));
  for (const char* mode : {"c", "d"}) {
    RunResult r = run(prog, {mode, dir.path("in"), dir.path("out")}, limitBytes);
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.err.rfind(prog + ": cannot obtain ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("memory"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir.path("out"))) << mode;
  }
}

// Truncated and foreign streams end with a verdict line and status 0 (a clean-looking end) or 1
// (bad input); nothing crashes and the output holds whatever was decoded.
inline void expectDamagedStreamsEndCleanly(const std::string& prog, const std::string& realFile) {
  ScratchDir dir;
  Bytes original = readFile(realFile);
  original.resize(std::min<std::size_t>(original.size(), 20000));
  writeFile(dir.path("in"), original);
  ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  Bytes truncated(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  Bytes flipped = packed;
  flipped[flipped.size() / 3] ^= 0x10;
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t intact;  // leading bytes of the stream that are the real ones
  };
  const Case cases[] = {{"truncated", truncated, truncated.size()},
                        {"flipped", flipped, flipped.size() / 3},
                        {"foreign", randomBytes(5000, 9), 0},
                        {"short", {0x20, 0x20}, 0}};
  for (const auto& c : cases) {
    writeFile(dir.path("damaged"), c.stream);
    RunResult d = run(prog, {"d", dir.path("damaged"), dir.path("out")});
    ASSERT_TRUE(d.status == 0 || d.status == 1) << c.name << " " << d.status;
    EXPECT_NE(d.out.find(d.status == 0 ? kSuccess : kBadInput), std::string::npos) << c.name;
    // What was decoded before the damage is the original (each stream byte holds at least
    // half a byte of this input).
    Bytes out = readFile(dir.path("out"));
    std::size_t good = std::min(c.intact / 2, out.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(good), original.begin()))
        << c.name;
  }
}

// Round trips of machine files, of long runs of 0x00 then 0xff (counts pass their limits again
// and again; the all-zero and all-one histories are their own successors) and of random data.
inline void expectHistoryRoundTrips(const std::string& prog, std::uint32_t seed) {
  for (const auto& f : machineFiles(2 << 20)) expectRoundTrip(prog, f);
  ScratchDir dir;
  Bytes runs(60000, 0x00);
  runs.insert(runs.end(), 60000, 0xff);
  writeFile(dir.path("runs"), runs);
  expectRoundTrip(prog, dir.path("runs"));
  writeFile(dir.path("random"), randomBytes(300000, seed));
  expectRoundTrip(prog, dir.path("random"));
}

}  // namespace frame_checks
