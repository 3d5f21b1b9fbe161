#pragma once
// Checks shared by the tests of melstane, melsvio and melsgar, which have the same container,
// usage text and closing messages.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <string>
#include <vector>

#include "tests/support/run.hpp"

namespace match_programs {

using namespace testing_support;

inline const std::string kUsage =
    "To compress:   melsk c input output\nTo decompress: melsk d input output\n";
inline const std::string kSuccess = " ** successful most likely error free decompression ** \n";
inline const std::string kBadInput = " *** bad input file on decompress *** \n";

// Standard output without the progress marks in front.
inline std::string afterMarks(const std::string& out) {
  return out.substr(std::min(out.find_first_not_of('>'), out.size()));
}


// Deterministic text of n bytes: words drawn from a small list, so that it has contexts, repeats
// and matches like real text.
inline Bytes sampleText(std::size_t n) {
  const char* words[] = {"the ",   "count ", "of ",    "each ", "context ", "predicts ",
                         "a bit; ", "match ", "length ", "\n",   "block ",   "literal "};
  Bytes text;
  std::uint32_t s = 2024;
  while (text.size() < n) {
    s = s * 1103515245 + 12345;
    for (const char* c = words[(s >> 16) % 12]; *c && text.size() < n; ++c)
      text.push_back(static_cast<std::uint8_t>(*c));
  }
  return text;
}

struct Known {
  const char* name;
  Bytes plain;
  const char* packed;
  std::string marks;  // progress marks, printed in both directions
};

// Compresses to exactly the given bytes and restores the input, with the marks, the success line
// and the report line as the only output.
inline void expectKnownStreams(const std::string& prog, const std::vector<Known>& cases) {
  for (const Known& k : cases) {
    ScratchDir dir;
    std::string in = dir.path("in"), packed = dir.path("packed"), out = dir.path("out");
    writeFile(in, k.plain);
    RunResult c = run(prog, {"c", in, packed});
    ASSERT_EQ(c.status, 0) << prog << " " << k.name << ": " << c.err;
    Bytes expected = fromHex(k.packed);
    EXPECT_EQ(toHex(readFile(packed)), toHex(expected)) << prog << " " << k.name;
    EXPECT_EQ(withoutSeconds(c.out), k.marks + reportLine(in, k.plain.size(), packed, expected.size()))
        << prog << " " << k.name;
    EXPECT_EQ(c.err, "");

    writeFile(packed, expected);
    RunResult d = run(prog, {"d", packed, out});
    ASSERT_EQ(d.status, 0) << prog << " " << k.name << ": " << d.err;
    EXPECT_EQ(readFile(out), k.plain) << prog << " " << k.name;
    EXPECT_EQ(withoutSeconds(d.out),
              k.marks + kSuccess + reportLine(packed, expected.size(), out, k.plain.size()))
        << prog << " " << k.name;
    EXPECT_EQ(d.err, "");
  }
}

inline void expectUsage(const std::string& prog) {
  RunResult r = run(prog, {"x", "a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kUsage);
}

// Valid files of every size up to a few hundred bytes decode with the success line: the test
// that tells a stream that ran out never fires on them.
inline void expectEverySizeDecodes(const std::string& prog, const Bytes& source, std::size_t upTo) {
  ScratchDir dir;
  for (std::size_t n = 0; n <= upTo && n <= source.size(); ++n) {
    Bytes plain(source.begin(), source.begin() + static_cast<long>(n));
    writeFile(dir.path("in"), plain);
    ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0) << prog << " " << n;
    RunResult d = run(prog, {"d", dir.path("packed"), dir.path("out")});
    ASSERT_EQ(d.status, 0) << prog << " size " << n << ": " << d.out << d.err;
    ASSERT_NE(d.out.find(kSuccess), std::string::npos) << prog << " " << n;
    ASSERT_EQ(readFile(dir.path("out")), plain) << prog << " size " << n;
  }
}

// Cutting a compressed file short: every cut that drops more than its last few bytes is refused
// with the bad-input line, a message naming the file and exit status 1; what was decoded before
// the stream ran out is kept, never more than the header promised.
inline void expectCutsRefused(const std::string& prog, const Bytes& plain) {
  ScratchDir dir;
  writeFile(dir.path("in"), plain);
  ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  for (std::size_t keep = 0; keep + 4 < packed.size(); keep += (keep < 40 ? 1 : 37)) {
    writeFile(dir.path("cut"), Bytes(packed.begin(), packed.begin() + static_cast<long>(keep)));
    RunResult r = run(prog, {"d", dir.path("cut"), dir.path("out")});
    EXPECT_EQ(r.status, 1) << prog << " accepted the first " << keep << " bytes";
    EXPECT_EQ(afterMarks(r.out).substr(0, kBadInput.size()), kBadInput) << prog << " " << keep;
    EXPECT_NE(r.err.find(dir.path("cut")), std::string::npos) << prog << " " << keep << ": " << r.err;
    EXPECT_LT(readFile(dir.path("out")).size(), keep < 4 ? 1 : plain.size()) << prog << " " << keep;
  }
}

// A header promising more than the stream holds ends quickly with the bad-input line, after the
// bytes that the stream does hold.
inline void expectOverlongHeaderRefused(const std::string& prog, const Bytes& plain) {
  ScratchDir dir;
  writeFile(dir.path("in"), plain);
  ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  for (std::uint32_t length : {static_cast<std::uint32_t>(plain.size() + 1), 0x7fffffffu}) {
    for (int i = 0; i < 4; ++i) packed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    writeFile(dir.path("forged"), packed);
    RunResult r = run(prog, {"d", dir.path("forged"), dir.path("out")}, 0, 20);
    EXPECT_EQ(r.status, 1) << prog << " " << length;
    EXPECT_EQ(afterMarks(r.out).substr(0, kBadInput.size()), kBadInput) << prog << " " << length;
    EXPECT_NE(r.err.find("header promises"), std::string::npos) << prog << ": " << r.err;
    Bytes out = readFile(dir.path("out"));
    ASSERT_GE(out.size(), plain.size()) << prog << " " << length;
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin())) << prog << " " << length;
  }
  // A stored length of 2^31 or more is negative in the format: the header itself is damaged.
  for (std::uint32_t length : {0x80000000u, 0xffffffffu}) {
    for (int i = 0; i < 4; ++i) packed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    writeFile(dir.path("forged"), packed);
    RunResult r = run(prog, {"d", dir.path("forged"), dir.path("out")}, 0, 20);
    EXPECT_EQ(r.status, 1) << prog << " " << length;
    EXPECT_NE(r.err.find("negative length"), std::string::npos) << prog << ": " << r.err;
    EXPECT_FALSE(fileExists(dir.path("out"))) << prog << " " << length;
  }
}

// Files of 0 to 4 bytes hold no stream: refused, as is any other file without a byte of stream.
inline void expectTooShortRefused(const std::string& prog) {
  ScratchDir dir;
  for (const char* hex : {"", "09", "09 00 00", "00 00 00 00"}) {
    writeFile(dir.path("short"), fromHex(hex));
    RunResult r = run(prog, {"d", dir.path("short"), dir.path("out")});
    EXPECT_EQ(r.status, 1) << prog << " '" << hex << "'";
    EXPECT_EQ(withoutSeconds(r.out), kBadInput + reportLine(dir.path("short"), fromHex(hex).size(),
                                                        dir.path("out"), 0))
        << prog << " '" << hex << "'";
    EXPECT_NE(r.err.find("too short"), std::string::npos) << prog << ": " << r.err;
  }
}

// Inputs of 2 GiB or more do not fit the length header: refused before anything is written.
inline void expectHugeInputRefused(const std::string& prog) {
  ScratchDir dir;
  writeFile(dir.path("huge"), {});
  ASSERT_EQ(::truncate(dir.path("huge").c_str(), std::int64_t{1} << 31), 0);  // sparse, no disk used
  RunResult r = run(prog, {"c", dir.path("huge"), dir.path("packed")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("2147483648"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(dir.path("packed")));
}

// Without room for its tables the program says so and stops, in both directions.
inline void expectTablesRefusedClearly(const std::string& prog) {
  ScratchDir dir;
  writeFile(dir.path("in"), fromText("abcabcabc"));
  ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0);
  for (const char* mode : {"c", "d"}) {
    std::string in = mode[0] == 'c' ? dir.path("in") : dir.path("packed");
    RunResult r = run(prog, {mode, in, dir.path("out")}, std::uint64_t{48} << 20);
    EXPECT_EQ(r.status, 1) << prog << " " << mode;
    EXPECT_NE(r.err.find("cannot obtain"), std::string::npos) << prog << " " << mode << ": " << r.err;
    EXPECT_FALSE(fileExists(dir.path("out"))) << prog << " " << mode;
  }
}

// The block programs: the progress marks show where the coding steps start (one mark per step
// at block position 3 or later while the total is below 79 bytes).
struct Steps {
  const char* name;
  Bytes plain;
  std::size_t marks;
};

inline void expectSteps(const std::string& prog, const std::vector<Steps>& cases) {
  for (const Steps& k : cases) {
    ScratchDir dir;
    writeFile(dir.path("in"), k.plain);
    RunResult c = run(prog, {"c", dir.path("in"), dir.path("packed")});
    ASSERT_EQ(c.status, 0) << prog << " " << k.name;
    EXPECT_EQ(c.out.substr(0, k.marks + 1), std::string(k.marks, '>') + "/") << prog << " " << k.name;
    RunResult d = run(prog, {"d", dir.path("packed"), dir.path("out")});
    ASSERT_EQ(d.status, 0) << prog << " " << k.name;
    EXPECT_EQ(d.out.substr(0, k.marks + kSuccess.size()), std::string(k.marks, '>') + kSuccess)
        << prog << " " << k.name;
    EXPECT_EQ(readFile(dir.path("out")), k.plain) << prog << " " << k.name;
  }
}

// Twenty equal bytes end in a match that reaches the end of the data; with a header that says
// ten bytes, that match reaches past the end of the block. The decoder stops with a message
// and removes its output.
inline void expectMatchPastBlockEndRefused(const std::string& prog) {
  ScratchDir dir;
  writeFile(dir.path("in"), Bytes(20, 'x'));
  ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  packed[0] = 10;
  writeFile(dir.path("forged"), packed);
  RunResult r = run(prog, {"d", dir.path("forged"), dir.path("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": " + dir.path("forged") +
                       " is damaged: the match at byte 4 reaches past the end of its block\n");
  EXPECT_FALSE(fileExists(dir.path("out")));
}

// Data that run across the 64 MiB block boundary: matches are cut at the end of a block and the
// next block starts afresh. A repeated pattern keeps this fast.
inline void expectBlockBoundaryRoundTrips(const std::string& prog) {
  ScratchDir dir;
  Bytes pattern = randomBytes(4093, 11);
  for (std::size_t size : {std::size_t{64} << 20, (std::size_t{64} << 20) + 1,
                           (std::size_t{64} << 20) + 5000}) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = pattern[i % pattern.size()];
    writeFile(dir.path("in"), data);
    expectRoundTrip(prog, dir.path("in"));
  }
}

// Real files of the machine, joined to exactly 64 MiB, 64 MiB + 1 byte and about 150 MiB.
inline void expectLargeRealRoundTrips(const std::string& prog) {
  std::vector<std::string> sources;
  for (const char* dirName : {"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/share/doc"}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dirName, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) sources.push_back(it->path().string());
    }
  }
  std::sort(sources.begin(), sources.end());
  Bytes joined;
  const std::size_t most = std::size_t{150} << 20;
  for (const auto& path : sources) {
    if (joined.size() >= most) break;
    Bytes b = readFile(path);
    joined.insert(joined.end(), b.begin(), b.begin() + static_cast<long>(std::min(b.size(), most - joined.size())));
  }
  ASSERT_EQ(joined.size(), most);
  ScratchDir dir;
  for (std::size_t size : {std::size_t{64} << 20, (std::size_t{64} << 20) + 1, most}) {
    writeFile(dir.path("in"), Bytes(joined.begin(), joined.begin() + static_cast<long>(size)));
    expectRoundTrip(prog, dir.path("in"));
  }
}

// Round trips of machine files, and of generated data with matches of every length up to
// 70,000 bytes, runs and random data (8-bit counts halve often).
inline void expectMatchRoundTrips(const std::string& prog) {
  for (const auto& f : machineFiles(8 << 20)) expectRoundTrip(prog, f);
  ScratchDir dir;
  // Matches of every length up to 70,000 bytes, runs and random data; 8-bit counts halve often.
  writeFile(dir.path("run"), Bytes(70000, 'x'));
  expectRoundTrip(prog, dir.path("run"));
  writeFile(dir.path("random"), randomBytes(200000, 5));
  expectRoundTrip(prog, dir.path("random"));
  Bytes repeats;
  Bytes words = randomBytes(600, 3);
  for (std::uint32_t i = 0; repeats.size() < 300000; ++i) {
    std::size_t from = (i * 37) % 500, len = 1 + (i * 13) % 97;
    repeats.insert(repeats.end(), words.begin() + static_cast<long>(from),
                   words.begin() + static_cast<long>(from + len));
  }
  writeFile(dir.path("repeats"), repeats);
  expectRoundTrip(prog, dir.path("repeats"));
}

}  // namespace match_programs
