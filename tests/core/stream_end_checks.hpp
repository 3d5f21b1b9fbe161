#pragma once
// Cut and extended files for the programs whose decoders check where their stream ends: the
// byte-coder programs and ondrel. Their decoders accept exactly what their compressors write,
// and report the bytes after such a stream as trailing data.
//
// In the byte-coder formats a cut file is often itself the whole compressed form of other data
// (the input up to about the cut, or one that differs in its last bytes), and bytes appended
// may change how the last bytes decode. No decoder can tell such a file from a whole one: it
// then decodes to exactly the data whose compressed form it is.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run.hpp"

namespace testing_support {

struct EndChecked {
  std::string program;
  std::vector<std::string> compressArgs;
  // A refused file: this exit status; with keepsOutput, the message is `refusal` and what was
  // decoded stays, otherwise the program names the file in its own message and removes the output.
  int refusedStatus;
  bool keepsOutput;
  std::string refusal;
  // A cut file or an extended one may be the compressed form of other data (see above);
  // otherwise every cut is refused and every append is trailing data.
  bool othersValid;
};

inline Bytes compressedBy(const EndChecked& p, const ScratchDir& dir, const Bytes& plain,
                          const std::string& name) {
  writeFile(dir.path(name + ".plain"), plain);
  std::vector<std::string> args = p.compressArgs;
  args.push_back(dir.path(name + ".plain"));
  args.push_back(dir.path(name + ".packed"));
  RunResult r = run(p.program, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return readFile(dir.path(name + ".packed"));
}

inline std::string trailingWarning(const std::string& program, const std::string& path, std::size_t n) {
  return program + ": " + path + ": " + std::to_string(n) +
         " bytes of trailing data after the compressed stream ignored\n";
}

// Decodes data with the program: refused as damaged, or decoded to data whose compressed form is
// exactly the file up to the trailing bytes that the run reports (the original with the bytes
// appended to its stream, or other data). Returns the run.
inline RunResult expectRefusedOrExact(const EndChecked& p, const ScratchDir& dir, const Bytes& data,
                                      const std::string& what) {
  SCOPED_TRACE(p.program + " on " + what);
  const std::string in = dir.path("damaged"), out = dir.path("out");
  writeFile(in, data);
  RunResult r = run(p.program, {"d", in, out}, 0, 20);
  if (r.status == p.refusedStatus) {
    if (p.keepsOutput) {
      EXPECT_EQ(r.err, p.refusal);
      EXPECT_TRUE(fileExists(out));
    } else {
      EXPECT_EQ(r.err.rfind(p.program + ": " + in, 0), 0u) << r.err;
      EXPECT_FALSE(fileExists(out));
    }
    return r;
  }
  EXPECT_TRUE(r.status == 0 || r.status == 2) << "status " << r.status << " " << r.err;
  std::size_t trailing = 0;
  const std::string prefix = p.program + ": " + in + ": ";
  if (r.status == 2) {
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    if (r.err.rfind(prefix, 0) == 0) trailing = std::stoul(r.err.substr(prefix.size()));
    EXPECT_EQ(r.err, trailingWarning(p.program, in, trailing));
  }
  EXPECT_LE(trailing, data.size());
  Bytes stream(data.begin(), data.end() - static_cast<long>(trailing));
  EXPECT_TRUE(compressedBy(p, dir, readFile(out), "again") == stream) << "not a stream of this format";
  return r;
}

// Cuts the compressed form of plain at every length within its last 64 bytes and at 32 places
// further in, and appends 1 to 100 bytes of noise and a few of zeros.
inline void expectCutsAndAppendsTold(const EndChecked& p, const Bytes& plain) {
  ScratchDir dir;
  const Bytes packed = compressedBy(p, dir, plain, "first");
  const std::size_t n = packed.size();
  std::vector<std::size_t> cuts;
  const std::size_t near = n > 64 ? n - 64 : 0;
  for (std::size_t k = 0; k < 32 && near > 0; ++k) cuts.push_back(k * near / 32 + k % 7);
  for (std::size_t k = near; k < n; ++k) cuts.push_back(k);
  for (std::size_t keep : cuts) {
    RunResult r = expectRefusedOrExact(p, dir, Bytes(packed.begin(), packed.begin() + static_cast<long>(keep)),
                                       "the first " + std::to_string(keep) + " of " + std::to_string(n) + " bytes");
    if (!p.othersValid) {
      EXPECT_EQ(r.status, p.refusedStatus) << keep;
    }
  }

  // Noise appended: trailing data when it leaves the decoded bits as they are; otherwise the
  // last bytes decode differently, which makes the file damaged or (rarely) a stream of other data.
  for (std::size_t m = 1; m <= 100; ++m) {
    Bytes extended = packed;
    Bytes noise = randomBytes(m, static_cast<std::uint32_t>(1000 + m));
    extended.insert(extended.end(), noise.begin(), noise.end());
    RunResult r = expectRefusedOrExact(p, dir, extended, std::to_string(m) + " bytes appended");
    const bool original = r.status == 2 && readFile(dir.path("out")) == plain;
    if (original) {
      EXPECT_EQ(r.err, trailingWarning(p.program, dir.path("damaged"), m)) << m;
    }
    if (!p.othersValid) {
      EXPECT_TRUE(original) << m << " bytes appended: status " << r.status;
    }
  }
  // Zeros stand where the decoder reads past the end: they are always trailing data.
  for (std::size_t m : {1, 2, 3, 4, 64}) {
    Bytes extended = packed;
    extended.insert(extended.end(), m, 0);
    writeFile(dir.path("zeros"), extended);
    RunResult r = run(p.program, {"d", dir.path("zeros"), dir.path("out")});
    EXPECT_EQ(r.status, 2) << m;
    EXPECT_EQ(r.err, trailingWarning(p.program, dir.path("zeros"), m));
    EXPECT_TRUE(readFile(dir.path("out")) == plain) << m;
  }
}

// Small inputs of the repository's generators: empty, text records, and random bytes ending in
// a run of zeros.
inline std::vector<Bytes> endCheckInputs() {
  const Bytes mixed = mixedTestData();
  return {{}, Bytes(mixed.begin(), mixed.begin() + 4000), Bytes(mixed.begin() + 34000, mixed.begin() + 37000)};
}

}  // namespace testing_support
