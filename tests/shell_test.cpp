// The command-line contract that every program gets from the shared shell.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

// Programs whose argument test is the standard one.
std::vector<std::string> programs() {
  std::vector<std::string> names;
  // STANDARD_PROGRAMS comes from the build as one string of names parted by blanks; an empty one
  // would leave the tests below with no program to run.
  std::istringstream list(STANDARD_PROGRAMS);
  for (std::string n; list >> n;) names.push_back(n);
  return names;
}

TEST(Shell, WrongArgumentsPrintUsageAndCreateNothing) {
  for (const auto& prog : programs()) {
    ScratchDir dir;
    writeFile(dir.path("in"), fromText("data"));
    // The first three cases have the wrong number of arguments. The last two have the right number
    // but a mode word that starts with neither c nor d; the empty word has no first letter at all.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"c", dir.path("in")},
        {"c", dir.path("in"), dir.path("out"), "extra"},
        {"x", dir.path("in"), dir.path("out")},
        {"", dir.path("in"), dir.path("out")},
    };
    for (const auto& args : cases) {
      RunResult r = run(prog, args);
      EXPECT_EQ(r.status, 1) << prog;
      EXPECT_FALSE(r.out.empty()) << prog;
      EXPECT_TRUE(r.err.empty()) << prog;
      EXPECT_FALSE(fileExists(dir.path("out"))) << prog;
    }
  }
}

TEST(Shell, LongerModeWordsCountByTheirFirstLetter) {
  for (const auto& prog : programs()) {
    ScratchDir dir;
    writeFile(dir.path("in"), fromText("some text to compress"));
    ASSERT_EQ(run(prog, {"compress", dir.path("in"), dir.path("packed")}).status, 0) << prog;
    ASSERT_EQ(run(prog, {"decompress", dir.path("packed"), dir.path("out")}).status, 0) << prog;
    // Getting the text back shows that each word chose its own direction, which two zero statuses
    // alone would not.
    EXPECT_EQ(readFile(dir.path("out")), fromText("some text to compress")) << prog;
  }
}

TEST(Shell, UnopenableFilesAreReportedByName) {
  for (const auto& prog : programs()) {
    ScratchDir dir;
    RunResult r = run(prog, {"c", dir.path("missing"), dir.path("out")});
    EXPECT_EQ(r.status, 1) << prog;
    EXPECT_EQ(r.err, dir.path("missing") + ": No such file or directory\n") << prog;
    // A missing input must leave no output file behind, not even an empty one.
    EXPECT_FALSE(fileExists(dir.path("out"))) << prog;

    writeFile(dir.path("in"), fromText("x"));
    r = run(prog, {"c", dir.path("in"), dir.path("nodir/out")});
    EXPECT_EQ(r.status, 1) << prog;
    EXPECT_EQ(r.err, dir.path("nodir/out") + ": No such file or directory\n") << prog;
  }
}

TEST(Shell, ReportLineFormat) {
  for (const auto& prog : programs()) {
    ScratchDir dir;
    writeFile(dir.path("in"), Bytes(1000, 'a'));
    RunResult r = run(prog, {"c", dir.path("in"), dir.path("packed")});
    ASSERT_EQ(r.status, 0) << prog;
    std::string report = dir.path("in") + " (1000 bytes) -> " + dir.path("packed") + " (" +
                         std::to_string(readFile(dir.path("packed")).size()) + " bytes) in ";
    // Searching from the end skips whatever a program prints before its report.
    std::size_t at = r.out.rfind(report);
    ASSERT_NE(at, std::string::npos) << prog << ": " << r.out;
    std::string tail = r.out.substr(at + report.size());
    // "0.00 s.\n": seconds with two decimals.
    ASSERT_GE(tail.size(), 8u) << prog;
    EXPECT_EQ(tail.substr(tail.size() - 4), " s.\n") << prog;
    // In "0.00 s.\n" the point is the 7th character from the end, and it stays there when the
    // seconds grow, as in "12.34 s.\n".
    EXPECT_EQ(tail[tail.size() - 7], '.') << prog;
  }
}

TEST(Shell, RefusesToOverwriteItsOwnInput) {
  for (const auto& prog : programs()) {
    ScratchDir dir;
    Bytes data = fromText("precious data");
    writeFile(dir.path("in"), data);
    ASSERT_EQ(link(dir.path("in").c_str(), dir.path("hardlink").c_str()), 0);
    // One file under three names: the same path, another spelling of it, and a hard link.
    // Comparing path strings would miss the last two, and resolving the paths would still miss the
    // link.
    for (const std::string& out :
         {dir.path("in"), dir.dir() + "/./in", dir.path("hardlink")}) {
      RunResult r = run(prog, {"c", dir.path("in"), out});
      EXPECT_EQ(r.status, 1) << prog << " " << out;
      EXPECT_NE(r.err.find("same file"), std::string::npos) << prog;
      EXPECT_NE(r.err.find(out), std::string::npos) << prog;
      // The refusal must come before the output is opened for writing, since truncating it would
      // empty the input.
      EXPECT_EQ(readFile(dir.path("in")), data) << prog;
    }
  }
}

TEST(Shell, WriteAndReadErrorsFailNamingTheFile) {
  for (const auto& prog : programs()) {
    ScratchDir dir;
    writeFile(dir.path("in"), randomBytes(5000, 3));
    // /dev/full opens normally but fails writes with ENOSPC, so the error may appear only when
    // buffered output is flushed.
    RunResult r = run(prog, {"c", dir.path("in"), "/dev/full"});
    EXPECT_EQ(r.status, 1) << prog;
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << prog << ": " << r.err;
    EXPECT_EQ(r.out.find(" bytes) in "), std::string::npos) << prog;

    mkdir(dir.path("folder").c_str(), 0755);
    // On Linux a folder can be opened for reading and only the read fails, so a successful open
    // proves nothing here.
    r = run(prog, {"c", dir.path("folder"), dir.path("out")});
    EXPECT_EQ(r.status, 1) << prog;
    EXPECT_NE(r.err.find(dir.path("folder")), std::string::npos) << prog << ": " << r.err;
    EXPECT_FALSE(fileExists(dir.path("out"))) << prog;
  }
}

}  // namespace
