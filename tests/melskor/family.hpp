#pragma once
// Checks shared by the tests of melskor, melskorin and melsdra: the same frame (bare bit-coder
// stream, end rule with its verdict, usage text) around three different models.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run.hpp"

namespace melskor_family {

using namespace testing_support;

inline const std::string kSuccessLine = " ** successful most likely error free decompression ** \n";
inline const std::string kBadInputLine = " *** bad input file on decompress *** \n";
inline const std::string kUsage =
    "To compress:   melsk c input output\nTo decompress: melsk d input output\n";

struct Vector {
  const char* name;
  Bytes plain;
  const char* packed;
};

inline std::string reportPrefix(const std::string& in, long inBytes, const std::string& out,
                                long outBytes) {
  return in + " (" + std::to_string(inBytes) + " bytes) -> " + out + " (" +
         std::to_string(outBytes) + " bytes) in ";
}

// Peak resident memory in KiB of one run of the program that exits with status 0, measured in a
// process of its own so that no earlier run counts; -1 if the run failed.
inline long peakKiB(const std::string& prog, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunResult r = run(prog, args);
    struct rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    long peak = r.status == 0 ? usage.ru_maxrss : -1;
    ssize_t written = write(fds[1], &peak, sizeof peak);
    _exit(written == sizeof peak ? 0 : 1);
  }
  close(fds[1]);
  long peak = -1;
  if (read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return peak;
}

// Each plain text compresses to exactly its packed bytes, and those decompress back to it with
// the success line before the report line.
inline void expectKnownStreamsWithSuccessLine(const std::string& prog,
                                              const std::vector<Vector>& vectors) {
  for (const auto& v : vectors) {
    ScratchDir dir;
    const std::string in = dir.path("in"), packed = dir.path("packed"), out = dir.path("out");
    writeFile(in, v.plain);
    RunResult c = run(prog, {"c", in, packed});
    ASSERT_EQ(c.status, 0) << prog << " " << v.name << ": " << c.err;
    Bytes stream = readFile(packed);
    EXPECT_EQ(toHex(stream), toHex(fromHex(v.packed))) << prog << " " << v.name;
    EXPECT_EQ(c.out.rfind(reportPrefix(in, static_cast<long>(v.plain.size()), packed,
                                       static_cast<long>(stream.size())),
                          0),
              0u)
        << c.out;

    writeFile(packed, fromHex(v.packed));
    RunResult d = run(prog, {"d", packed, out});
    EXPECT_EQ(d.status, 0) << prog << " " << v.name;
    EXPECT_EQ(readFile(out), v.plain) << prog << " " << v.name;
    EXPECT_EQ(d.out.rfind(kSuccessLine + reportPrefix(packed, static_cast<long>(stream.size()),
                                                      out, static_cast<long>(v.plain.size())),
                          0),
              0u)
        << prog << " " << v.name << ": " << d.out;
    EXPECT_TRUE(d.err.empty()) << d.err;
  }
}

// A stream that the end rule rejects: the bytes decoded before the stop, then two bytes of
// value 5, the bad-input line before the report line, and exit status 1.
inline void expectRejected(const std::string& prog, const Bytes& stream, const Bytes& decoded) {
  ScratchDir dir;
  const std::string packed = dir.path("packed"), out = dir.path("out");
  writeFile(packed, stream);
  RunResult d = run(prog, {"d", packed, out});
  EXPECT_EQ(d.status, 1) << prog;
  Bytes expected = decoded;
  expected.push_back(5);
  expected.push_back(5);
  EXPECT_EQ(toHex(readFile(out)), toHex(expected)) << prog;
  EXPECT_EQ(d.out.rfind(kBadInputLine + reportPrefix(packed, static_cast<long>(stream.size()),
                                                     out, static_cast<long>(expected.size())),
                        0),
            0u)
      << prog << ": " << d.out;
}

// The frame's own behaviour, the same in all three programs.
inline void expectCommonFrame(const std::string& prog) {
  RunResult u = run(prog, {"x", "a", "b"});
  EXPECT_EQ(u.status, 1);
  EXPECT_EQ(u.out, kUsage);

  // An empty compressed file has no tail at all.
  expectRejected(prog, {}, {});

  // Foreign data carries no tail: decoding runs into the zeros past its end until the end rule
  // stops it. By chance the stop can look like a clean end, so either verdict may come, but the
  // exit status must agree with it, and only the bad-input verdict adds the two bytes of value 5.
  ScratchDir dir;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    writeFile(dir.path("foreign"), randomBytes(3000, seed));
    RunResult f = run(prog, {"d", dir.path("foreign"), dir.path("out")});
    Bytes decoded = readFile(dir.path("out"));
    if (f.status == 0) {
      EXPECT_EQ(f.out.rfind(kSuccessLine, 0), 0u) << prog << " seed " << seed << ": " << f.out;
    } else {
      EXPECT_EQ(f.status, 1) << prog << " seed " << seed;
      EXPECT_EQ(f.out.rfind(kBadInputLine, 0), 0u) << prog << " seed " << seed << ": " << f.out;
      ASSERT_GE(decoded.size(), 2u);
      EXPECT_EQ(decoded[decoded.size() - 1], 5);
      EXPECT_EQ(decoded[decoded.size() - 2], 5);
    }
  }

  // A real stream cut in half: what is decoded before the stop is a true prefix of the
  // original, and the verdict is the bad-input one.
  std::vector<std::string> files = machineFiles(1 << 20);
  ASSERT_FALSE(files.empty());
  Bytes original = readFile(files[0]);
  ASSERT_EQ(run(prog, {"c", files[0], dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  packed.resize(packed.size() / 2);
  writeFile(dir.path("half"), packed);
  RunResult h = run(prog, {"d", dir.path("half"), dir.path("out")});
  EXPECT_EQ(h.status, 1) << prog;
  EXPECT_EQ(h.out.rfind(kBadInputLine, 0), 0u) << h.out;
  Bytes decoded = readFile(dir.path("out"));
  ASSERT_GE(decoded.size(), 2u);
  decoded.resize(decoded.size() - 2);
  ASSERT_LE(decoded.size(), original.size());
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), original.begin())) << prog;
  EXPECT_GT(decoded.size(), original.size() / 4) << prog;
}

// Real files of this machine, and generated data: random bytes (fresh contexts everywhere) and
// long runs that push counts through their halving.
inline void expectRoundTrips(const std::string& prog) {
  for (const auto& f : machineFiles(4 << 20)) expectRoundTrip(prog, f);
  ScratchDir dir;
  Bytes mixed = randomBytes(200000, 3);
  mixed.insert(mixed.end(), 70000, 0);
  mixed.insert(mixed.end(), 70000, 0xff);
  for (int i = 0; i < 20000; ++i) mixed.push_back(static_cast<std::uint8_t>("ab\x01"[i % 3]));
  writeFile(dir.path("mixed"), mixed);
  expectRoundTrip(prog, dir.path("mixed"));
}

}  // namespace melskor_family
