// Faults of the machine, for every program in both directions: too little memory for the
// tables, a full disk, an input that cannot be read, and the same file as input and output. Each
// ends with a message naming the size or the file, exit status 1, and no data lost. An input
// through a pipe, in short reads, is coded as from a file. The programs
// are the build's list (tests/support/programs.hpp), so a new one is in every case at once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/programs.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

// Less than the smallest set of tables (32 MiB; drunok's with its largeTableArgs), more than a
// run needs besides them.
constexpr std::uint64_t kTooLittleMemory = std::uint64_t{24} << 20;

class Environment : public testing::TestWithParam<ProgramFacts> {
 protected:
  void SetUp() override {
    const ProgramFacts& s = GetParam();
    requireProgram(s);
    if (HasFatalFailure()) return;
    writeFile(dir.path("plain"), fromText("a small file to compress, a small file to compress\n"));
    RunResult r = run(s.name, args(s.argsWithLargeTables(), "plain", "packed"));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::vector<std::string> args(std::vector<std::string> mode, const std::string& in,
                                const std::string& out) const {
    mode.push_back(in.front() == '/' ? in : dir.path(in));
    mode.push_back(out.front() == '/' ? out : dir.path(out));
    return mode;
  }
  ScratchDir dir;
};

TEST_P(Environment, TooLittleMemoryForTheTables) {
  SKIP_ADDRESS_LIMITS_UNDER_SANITIZER();
  const ProgramFacts& s = GetParam();
  for (const auto& mode : {s.argsWithLargeTables(), std::vector<std::string>{"d"}}) {
    const std::string in = mode[0] == "c" ? "plain" : "packed";
    RunResult r = run(s.name, args(mode, in, "out"), kTooLittleMemory);
    EXPECT_EQ(r.status, 1) << s.name << " " << mode[0] << ": " << r.err;
    EXPECT_NE(r.err.find("memory"), std::string::npos) << s.name << " " << mode[0] << ": " << r.err;
    EXPECT_FALSE(fileExists(dir.path("out"))) << s.name << " " << mode[0];
  }
}

TEST_P(Environment, DecompressingOntoAFullDisk) {
  const ProgramFacts& s = GetParam();
  RunResult r = run(s.name, args({"d"}, "packed", "/dev/full"));
  EXPECT_EQ(r.status, 1) << s.name;
  EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << s.name << ": " << r.err;
}

TEST_P(Environment, DecompressingAnInputThatCannotBeRead) {
  const ProgramFacts& s = GetParam();
  ASSERT_EQ(::mkdir(dir.path("folder").c_str(), 0755), 0);
  RunResult r = run(s.name, args({"d"}, "folder", "out"));
  EXPECT_EQ(r.status, 1) << s.name;
  EXPECT_NE(r.err.find(dir.path("folder")), std::string::npos) << s.name << ": " << r.err;
  EXPECT_FALSE(fileExists(dir.path("out"))) << s.name;
}

TEST_P(Environment, DecompressingOntoItsOwnInput) {
  const ProgramFacts& s = GetParam();
  Bytes packed = readFile(dir.path("packed"));
  RunResult r = run(s.name, args({"d"}, "packed", "packed"));
  EXPECT_EQ(r.status, 1) << s.name;
  EXPECT_NE(r.err.find("same file"), std::string::npos) << s.name << ": " << r.err;
  EXPECT_EQ(readFile(dir.path("packed")), packed) << s.name;
}

// An input read through a pipe, which hands it over in pieces of 777 bytes or fewer, so that
// reads come back short: a compressor without a length header writes what it writes from the
// file, one with a header refuses the unknown length and leaves no output; every decompressor
// restores the data.
TEST_P(Environment, InputThroughAPipeInShortReads) {
  const ProgramFacts& s = GetParam();
  const Bytes plain = mixedTestData();
  writeFile(dir.path("data"), plain);
  ASSERT_EQ(run(s.name, args(s.compressArgs, "data", "fromFile")).status, 0) << s.name;
  std::string mode;
  for (const std::string& a : s.compressArgs) mode += a + " ";
  const auto throughPipe = [&](const std::string& from, const std::string& how, const std::string& to) {
    return runShell("dd if=" + dir.path(from) + " bs=777 status=none | " + programPath(s.name) + " " + how +
                    "/dev/stdin " + dir.path(to) + " > /dev/null");
  };
  RunResult c = throughPipe("data", mode, "fromPipe");
  if (s.framing == Framing::LengthHeader) {
    EXPECT_EQ(c.status, 1) << s.name;
    EXPECT_NE(c.err.find("cannot measure the length of /dev/stdin: not a regular file"), std::string::npos)
        << s.name << ": " << c.err;
    EXPECT_FALSE(fileExists(dir.path("fromPipe"))) << s.name;
  } else {
    ASSERT_EQ(c.status, 0) << s.name << ": " << c.err;
    EXPECT_TRUE(readFile(dir.path("fromPipe")) == readFile(dir.path("fromFile"))) << s.name;
  }
  RunResult d = throughPipe("fromFile", "d ", "restored");
  ASSERT_EQ(d.status, 0) << s.name << ": " << d.err;
  EXPECT_TRUE(readFile(dir.path("restored")) == plain) << s.name;
}

std::string caseName(const testing::TestParamInfo<ProgramFacts>& info) {
  return programCaseName(info.param);
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, Environment, testing::ValuesIn(formatPrograms()), caseName);

}  // namespace
