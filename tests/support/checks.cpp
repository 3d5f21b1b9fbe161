/*
 * Runs the programs on scratch files and checks their exit status, console text and resulting
 * bytes. Expected report lines are built with a fixed T for the elapsed time, and the captured
 * text is brought to the same form before comparing. Known streams are checked in both directions,
 * while round trips just require the original bytes back. Failures are raised as GoogleTest
 * assertions inside these helpers, so a fatal one returns from the helper and the calling test
 * goes on unless it checks for that.
 */
#include "tests/support/checks.hpp"

#include <gtest/gtest.h>

#include "tests/support/programs.hpp"
#include "tests/support/run.hpp"

namespace testing_support {

std::string reportLine(const std::string& in, std::uint64_t inBytes, const std::string& out,
                       std::uint64_t outBytes) {
  return in + " (" + std::to_string(inBytes) + " bytes) -> " + out + " (" +
         std::to_string(outBytes) + " bytes) in T s.\n";
}

std::string withoutSeconds(std::string out) {
  std::size_t at = out.rfind(" in ");
  std::size_t end = out.rfind(" s.\n");
  if (at != std::string::npos && end != std::string::npos && end > at)
    out.replace(at + 4, end - at - 4, "T");
  return out;
}

// For empty text or nothing but marks the search gives npos, which min turns into the size; substr
// then returns an empty string instead of throwing.
std::string afterMarks(const std::string& out) {
  return out.substr(std::min(out.find_first_not_of('>'), out.size()));
}

std::size_t countOf(const std::string& s, char c) {
  std::size_t n = 0;
  for (char ch : s) n += ch == c;
  return n;
}

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void expectKnownStreams(const std::string& program, const std::vector<KnownStream>& streams,
                        const std::vector<std::string>& compressArgs) {
  const bool verdict = factsOf(program).printsVerdict;
  for (const auto& v : streams) {
    SCOPED_TRACE(program + " " + v.name);
    ScratchDir dir;
    const std::string in = dir.path("in"), packed = dir.path("packed"), out = dir.path("out");
    writeFile(in, v.plain);
    std::vector<std::string> args = compressArgs;
    args.push_back(in);
    args.push_back(packed);
    RunResult c = run(program, args);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
    // Without a stored stream, the program's own output serves as the input for decompression, and
    // its size alone is checked against packedSize.
    const Bytes expected = v.packed.empty() ? readFile(packed) : fromHex(v.packed);
    if (v.packed.empty())
      EXPECT_EQ(expected.size(), v.packedSize);
    else
      EXPECT_EQ(toHex(readFile(packed)), toHex(expected));
    const std::string cReport = reportLine(in, v.plain.size(), packed, expected.size());
    // With marks given, the whole console output must match; otherwise just its end.
    if (v.marks)
      EXPECT_EQ(withoutSeconds(c.out), *v.marks + cReport);
    else
      EXPECT_TRUE(endsWith(withoutSeconds(c.out), cReport)) << c.out;

    // Puts the reference stream in place, so decompression is tested on it even when the
    // compressor's output differed and the check above failed.
    writeFile(packed, expected);
    RunResult d = run(program, {"d", packed, out});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "");
    EXPECT_TRUE(readFile(out) == v.plain);
    const std::string dEnd =
        (verdict ? kSuccessLine : "") + reportLine(packed, expected.size(), out, v.plain.size());
    if (v.marks)
      EXPECT_EQ(withoutSeconds(d.out), *v.marks + dEnd);
    else
      EXPECT_TRUE(endsWith(withoutSeconds(d.out), dEnd)) << d.out;
  }
}

void expectRoundTrip(const std::string& program, const std::string& inputPath,
                     const std::vector<std::string>& compressArgs) {
  ScratchDir dir;
  std::string packed = dir.path("packed"), unpacked = dir.path("unpacked");
  std::vector<std::string> cargs = compressArgs;
  cargs.push_back(inputPath);
  cargs.push_back(packed);
  RunResult c = run(program, cargs);
  ASSERT_EQ(c.status, 0) << program << " c " << inputPath << ": " << c.err;
  RunResult d = run(program, {"d", packed, unpacked});
  ASSERT_EQ(d.status, 0) << program << " d " << inputPath << ": " << d.err;
  Bytes original = readFile(inputPath), restored = readFile(unpacked);
  ASSERT_EQ(original.size(), restored.size()) << program << " on " << inputPath;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both buffers.
  EXPECT_TRUE(original == restored) << program << " on " << inputPath;
}

// The scratch directory has to live until the round trip returns, as both runs use files based on
// it.
void expectRoundTripOf(const std::string& program, const Bytes& data,
                       const std::vector<std::string>& compressArgs) {
  ScratchDir dir;
  writeFile(dir.path("plain"), data);
  expectRoundTrip(program, dir.path("plain"), compressArgs);
}

// Tries no arguments, then an unknown mode with the right number of them.
void expectUsage(const std::string& program, const std::string& usage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"x", "a", "b"}}) {
    RunResult r = run(program, args);
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_EQ(r.out, usage) << program;
  }
}

}  // namespace testing_support
