// Faults of the machine, for every program in both directions: too little memory for the
// tables, a full disk, an input that cannot be read, and the same file as input and output. Each ends with a message naming
// the size or the file, exit status 1, and no data lost.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

struct Subject {
  const char* name;
  std::vector<std::string> compressArgs;
};

// drunok with option 3 (128 MiB), so that every program needs far more than the limit below.
const Subject kSubjects[] = {
    {"tarvel", {"c"}},   {"tarvena", {"c"}}, {"tarvenu", {"c"}},   {"drunel", {"c"}},
    {"drunok", {"c", "3"}}, {"melskor", {"c"}}, {"melskorin", {"c"}}, {"melsdra", {"c"}},
    {"druna", {"c"}},    {"drunis", {"c"}},  {"borvin", {"c"}},    {"melstane", {"c"}},
    {"melsvio", {"c"}},  {"melsgar", {"c"}}, {"ondrel", {"c"}},
};

// Less than the smallest set of tables (32 MiB), more than a run needs besides them.
constexpr std::uint64_t kTooLittleMemory = std::uint64_t{24} << 20;

void PrintTo(const Subject& s, std::ostream* os) { *os << s.name; }

class Environment : public testing::TestWithParam<Subject> {
 protected:
  void SetUp() override {
    if (!fileExists(programPath(GetParam().name))) GTEST_SKIP() << GetParam().name << " not built";
    writeFile(dir.path("plain"), fromText("a small file to compress, a small file to compress\n"));
    RunResult r = run(GetParam().name, args(GetParam().compressArgs, "plain", "packed"));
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
  const Subject& s = GetParam();
  for (const auto& mode : {s.compressArgs, std::vector<std::string>{"d"}}) {
    const std::string in = mode[0] == "c" ? "plain" : "packed";
    RunResult r = run(s.name, args(mode, in, "out"), kTooLittleMemory);
    EXPECT_EQ(r.status, 1) << s.name << " " << mode[0] << ": " << r.err;
    EXPECT_NE(r.err.find("memory"), std::string::npos) << s.name << " " << mode[0] << ": " << r.err;
    EXPECT_FALSE(fileExists(dir.path("out"))) << s.name << " " << mode[0];
  }
}

TEST_P(Environment, DecompressingOntoAFullDisk) {
  const Subject& s = GetParam();
  RunResult r = run(s.name, args({"d"}, "packed", "/dev/full"));
  EXPECT_EQ(r.status, 1) << s.name;
  EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << s.name << ": " << r.err;
}

TEST_P(Environment, DecompressingAnInputThatCannotBeRead) {
  const Subject& s = GetParam();
  ASSERT_EQ(::mkdir(dir.path("folder").c_str(), 0755), 0);
  RunResult r = run(s.name, args({"d"}, "folder", "out"));
  EXPECT_EQ(r.status, 1) << s.name;
  EXPECT_NE(r.err.find(dir.path("folder")), std::string::npos) << s.name << ": " << r.err;
  EXPECT_FALSE(fileExists(dir.path("out"))) << s.name;
}

TEST_P(Environment, DecompressingOntoItsOwnInput) {
  const Subject& s = GetParam();
  Bytes packed = readFile(dir.path("packed"));
  RunResult r = run(s.name, args({"d"}, "packed", "packed"));
  EXPECT_EQ(r.status, 1) << s.name;
  EXPECT_NE(r.err.find("same file"), std::string::npos) << s.name << ": " << r.err;
  EXPECT_EQ(readFile(dir.path("packed")), packed) << s.name;
}

std::string subjectName(const testing::TestParamInfo<Subject>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(AllPrograms, Environment, testing::ValuesIn(kSubjects), subjectName);

}  // namespace
