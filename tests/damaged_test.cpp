// Every decoder against compressed files that it did not write: cut short, bit flips, bytes
// appended, empty, another program's file, and length headers that promise more than the file
// holds. No run may crash, run for more than seconds or write without bound; where a program can
// tell that its input is damaged it must say so with a non-zero exit status. The programs are
// the build's list (tests/support/programs.hpp), so a new one is in every case at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/programs.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

constexpr unsigned kCpuSeconds = 20;
constexpr std::uint64_t kOutputLimit = std::uint64_t{256} << 20;
// A hang case (see expectNoHang) must end or reach this much output within kCpuSeconds: a
// decoder that writes steadily is the format's nature, one that stops writing is stuck.
constexpr std::uint64_t kHangOutputBound = std::uint64_t{4} << 20;
constexpr int kSignalCpu = 128 + SIGXCPU, kSignalFileSize = 128 + SIGXFSZ;

// Text-like sample of a few kilobytes. (With other words and seeds, a stream of drunis cut in
// half can end with what looks like a clean tail: the verdict is a guess, right by chance.)
Bytes sample() {
  return textLike(6000, 12345,
                  {"the ", "model ", "predicts ", "each ", "bit ", "from ", "its ", "context ",
                   "and ", "learns ", "it; ", "\n"});
}

Bytes compressed(const ProgramFacts& s, const ScratchDir& dir, const Bytes& plain) {
  writeFile(dir.path("plain"), plain);
  std::vector<std::string> args = s.compressArgs;
  args.push_back(dir.path("plain"));
  args.push_back(dir.path("packed"));
  RunResult r = run(s.name, args);
  EXPECT_EQ(r.status, 0) << s.name << ": " << r.err;
  return readFile(dir.path("packed"));
}

// Decompresses the bytes; fails the test on a crash, a time-out or unbounded output.
RunResult decodeDamaged(const ProgramFacts& s, const ScratchDir& dir, const Bytes& data,
                        const std::string& what) {
  writeFile(dir.path("damaged"), data);
  RunResult r =
      run(s.name, {"d", dir.path("damaged"), dir.path("out")}, 0, kCpuSeconds, kOutputLimit);
  // Status 2: a valid stream followed by bytes that it does not take, with the warning.
  const bool trailing = r.status == 2 && r.err.find("bytes of trailing data") != std::string::npos;
  EXPECT_TRUE(r.status == 0 || r.status == s.refusalStatus() || trailing)
      << s.name << " on " << what << ": status " << r.status << " " << r.err;
  if (r.status == 1 && s.framing != Framing::BitVerdict) {
    EXPECT_FALSE(r.err.empty()) << s.name << " on " << what << ": exit 1 without a message";
  }
  return r;
}

void expectRefused(const ProgramFacts& s, const RunResult& r, const std::string& what) {
  EXPECT_NE(r.status, 0) << s.name << " accepted " << what;
}

// A case for each format program; it fails at once for a program that is not ready to test.
class EachProgram : public testing::TestWithParam<ProgramFacts> {
 protected:
  void SetUp() override { requireProgram(GetParam()); }
};
class Damaged : public EachProgram {};
class DamagedHeader : public EachProgram {};

TEST_P(Damaged, EmptyFileIsRefused) {
  const ProgramFacts& s = GetParam();
  ScratchDir dir;
  expectRefused(s, decodeDamaged(s, dir, {}, "an empty file"), "an empty file");
}

TEST_P(Damaged, CutShort) {
  const ProgramFacts& s = GetParam();
  ScratchDir dir;
  Bytes packed = compressed(s, dir, sample());
  ASSERT_GT(packed.size(), 16u);
  for (std::size_t keep :
       {std::size_t{1}, s.headerBytes + 2, packed.size() / 2, packed.size() - 1}) {
    Bytes cut(packed.begin(), packed.begin() + static_cast<long>(keep));
    std::string what = "the first " + std::to_string(keep) + " bytes";
    RunResult r = decodeDamaged(s, dir, cut, what);
    // Half a stream cannot hold the data that a length header or a verdict tail promises.
    if (keep == packed.size() / 2 && s.framing != Framing::EndFlag) expectRefused(s, r, what);
  }
}

TEST_P(Damaged, BitFlipsAndAppendedBytes) {
  const ProgramFacts& s = GetParam();
  ScratchDir dir;
  Bytes packed = compressed(s, dir, sample());
  for (std::size_t at : {std::size_t{0}, s.headerBytes, packed.size() / 3, packed.size() - 1}) {
    for (int bit : {0, 7}) {
      Bytes flipped = packed;
      flipped[at] ^= static_cast<std::uint8_t>(1 << bit);
      decodeDamaged(s, dir, flipped,
                    "bit " + std::to_string(bit) + " of byte " + std::to_string(at));
    }
  }
  Bytes appended = packed;
  Bytes noise = randomBytes(100, 4);
  appended.insert(appended.end(), noise.begin(), noise.end());
  decodeDamaged(s, dir, appended, "100 bytes appended");
  decodeDamaged(s, dir, randomBytes(3000, 17), "random bytes");
}

TEST_P(Damaged, AnotherProgramsFile) {
  const ProgramFacts& s = GetParam();
  ScratchDir dir;
  for (const ProgramFacts& other : formatPrograms()) {
    if (other.name == s.name || !other.described) continue;
    Bytes foreign = compressed(other, dir, sample());
    decodeDamaged(s, dir, foreign, "a file of " + other.name);
  }
}

TEST_P(DamagedHeader, LengthPromisingMoreThanTheFileHolds) {
  const ProgramFacts& s = GetParam();
  ScratchDir dir;
  Bytes packed = compressed(s, dir, sample());
  for (std::uint32_t length : {0x7fffffffu, 0x00100000u, 0x80000000u, 0xffffffffu}) {
    Bytes forged = packed;
    for (int i = 0; i < 4; ++i)
      forged[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    std::string what = "a header of length " + std::to_string(length);
    RunResult r = decodeDamaged(s, dir, forged, what);
    expectRefused(s, r, what);
  }
}

// ---- The fuzzer's corpus and findings (fuzz/corpus/, fuzz/regressions/)

const std::string kFuzzDir = std::string(TEST_SOURCE_DIR) + "/fuzz";

std::vector<std::filesystem::path> filesIn(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Every seed of a decompressor is the program's stream of the plain seed of that name, and
// decodes back to it: the seeds keep the fuzzer's start inside each format, and pin each
// format's bytes on small inputs of every kind (fuzz/corpus.sh remakes them).
class FuzzCorpus : public EachProgram {};

TEST_P(FuzzCorpus, SeedsAreTheProgramsStreams) {
  const ProgramFacts& s = GetParam();
  const std::string folder = kFuzzDir + "/corpus/" + s.name;
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing: run fuzz/corpus.sh";
  const auto plains = filesIn(kFuzzDir + "/corpus/plain");
  ASSERT_GE(plains.size(), 8u);
  ScratchDir dir;
  for (const auto& plain : plains) {
    const std::string name = plain.filename().string(), seed = folder + "/" + name;
    ASSERT_TRUE(fileExists(seed)) << seed << " is missing: run fuzz/corpus.sh";
    EXPECT_EQ(toHex(compressed(s, dir, readFile(plain.string()))), toHex(readFile(seed)))
        << s.name << " " << name;
    RunResult d = run(s.name, {"d", seed, dir.path("out")}, 0, kCpuSeconds);
    EXPECT_EQ(d.status, 0) << s.name << " " << name << ": " << d.err;
    EXPECT_TRUE(readFile(dir.path("out")) == readFile(plain.string())) << s.name << " " << name;
  }
}

// A hang case: an input on which the decoder runs long. Within its time it either ends, with
// its refusal or success and no more output than the format allows for it, or it is still
// writing when it reaches the hang bound, which a format may only do where foreign input can
// decode without end, or where the length header states more than the bound.
void expectNoHang(const ProgramFacts& s, const ScratchDir& dir, const std::string& file) {
  const Bytes data = readFile(file);
  std::uint64_t stated = 0;  // the length header's promise
  if (s.framing == Framing::LengthHeader && data.size() >= 4) {
    for (int i = 0; i < 4; ++i)
      stated |= std::uint64_t{data[static_cast<std::size_t>(i)]} << (8 * i);
  }
  if (stated >= std::uint64_t{1} << 31) stated = 0;  // a negative length: nothing may be written
  RunResult r = run(s.name, {"d", file, dir.path("out")}, 0, kCpuSeconds, kHangOutputBound);
  if (r.status == 0 || r.status == s.refusalStatus()) {
    if (s.framing == Framing::LengthHeader) {
      EXPECT_LE(readFile(dir.path("out")).size(), stated)
          << s.name << " wrote more than its header states";
    }
    return;
  }
  const bool mayGoOn = s.endlessOnForeignInput() || stated > kHangOutputBound;
  EXPECT_TRUE(r.status == kSignalFileSize && mayGoOn)
      << s.name << " on " << file << ": status " << r.status
      << (r.status == kSignalCpu ? " (out of time before the hang bound)" : "")
      << (r.status == kSignalFileSize ? " (past the hang bound)" : "") << " " << r.err;
}

// A round-trip finding: a plain input (for drunok, its first byte picks the memory option, as in
// fuzz/roundtrip.cpp) that must come back whole, within the time.
void expectRoundTripInTime(const ProgramFacts& s, const ScratchDir& dir, Bytes data,
                           const std::string& what) {
  std::vector<std::string> args = s.compressArgs;
  if (s.name == "drunok" && !data.empty()) {
    args = {"c", std::string(1, static_cast<char>('0' + (data[0] & 7)))};
    data.erase(data.begin());
  }
  writeFile(dir.path("plain"), data);
  args.push_back(dir.path("plain"));
  args.push_back(dir.path("packed"));
  RunResult c = run(s.name, args, 0, kCpuSeconds);
  ASSERT_EQ(c.status, 0) << s.name << " c " << what << ": " << c.err;
  RunResult d = run(s.name, {"d", dir.path("packed"), dir.path("out")}, 0, kCpuSeconds);
  ASSERT_EQ(d.status, 0) << s.name << " d " << what << ": " << d.err;
  EXPECT_TRUE(readFile(dir.path("out")) == data) << s.name << " " << what;
}

// Inputs that the fuzzer found to crash or hang a program, and small adversarial streams, kept
// in fuzz/regressions/<program>/ (fuzz/run.sh, fuzz/adversarial.py): decompress-* files are
// decoded as damaged files, hang-* files as hang cases, roundtrip-* files compressed and
// restored.
class FuzzerFindings : public EachProgram {};

TEST_P(FuzzerFindings, StayFixed) {
  const ProgramFacts& s = GetParam();
  const std::string folder = kFuzzDir + "/regressions/" + s.name;
  ASSERT_TRUE(std::filesystem::is_directory(folder))
      << folder << " is missing: run fuzz/adversarial.py";
  const auto files = filesIn(folder);
  EXPECT_FALSE(files.empty()) << folder;
  ScratchDir dir;
  for (const auto& path : files) {
    const std::string file = path.filename().string();
    SCOPED_TRACE(s.name + " " + file);
    if (file.rfind("decompress-", 0) == 0) {
      decodeDamaged(s, dir, readFile(path.string()), file);
    } else if (file.rfind("hang-", 0) == 0) {
      expectNoHang(s, dir, path.string());
    } else if (file.rfind("roundtrip-", 0) == 0) {
      expectRoundTripInTime(s, dir, readFile(path.string()), file);
    } else {
      ADD_FAILURE() << "a finding is named decompress-*, hang-* or roundtrip-*";
    }
  }
}

std::vector<ProgramFacts> withLengthHeader() {
  std::vector<ProgramFacts> list;
  for (const ProgramFacts& s : formatPrograms())
    if (s.framing == Framing::LengthHeader) list.push_back(s);
  return list;
}

std::string caseName(const testing::TestParamInfo<ProgramFacts>& info) {
  return programCaseName(info.param);
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, Damaged, testing::ValuesIn(formatPrograms()), caseName);
INSTANTIATE_TEST_SUITE_P(AllPrograms, FuzzCorpus, testing::ValuesIn(formatPrograms()), caseName);
INSTANTIATE_TEST_SUITE_P(AllPrograms, FuzzerFindings, testing::ValuesIn(formatPrograms()),
                         caseName);
INSTANTIATE_TEST_SUITE_P(LengthHeaderPrograms, DamagedHeader, testing::ValuesIn(withLengthHeader()),
                         caseName);

}  // namespace
