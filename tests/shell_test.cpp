// The command-line contract that every program gets from the shared shell.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

// Extraction with >> skips runs of whitespace, so doubled or trailing blanks give no empty names.
// An empty text gives an empty list, and a test looping over it would pass without running
// anything.
std::vector<std::string> namesIn(const char* text) {
  std::vector<std::string> names;
  std::istringstream list(text);
  for (std::string n; list >> n;) names.push_back(n);
  return names;
}

// Programs whose argument test is the standard one.
std::vector<std::string> programs() { return namesIn(STANDARD_PROGRAMS); }

// Every program; drunok compresses with its memory option.
std::vector<std::string> allPrograms() { return namesIn(ALL_PROGRAMS); }
// Gives just the leading arguments; the caller appends the input path and then the output path.
std::vector<std::string> compressMode(const std::string& prog) {
  return prog == "drunok" ? std::vector<std::string>{"c", "0"} : std::vector<std::string>{"c"};
}

// The length test must come first: the subtraction is unsigned and would wrap for a text shorter
// than the tail, making compare throw.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Usage is expected on standard output with status 1, while standard error stays empty. The input
// file does exist, so the arguments alone account for the failure.
TEST(Shell, WrongArgumentsPrintUsageAndCreateNothing) {
  for (const auto& prog : programs()) {
    ScratchDir dir;
    writeFile(dir.path("in"), fromText("data"));
    // In order: no arguments, one too few, one too many, an unknown mode letter, and an empty mode
    // word, which has no first letter to look at.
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

// The counterpart of the "x" and empty modes rejected above. The assertions stop the whole test at
// the first failing program, because each later step reads the file that the step before it wrote.
TEST(Shell, LongerModeWordsCountByTheirFirstLetter) {
  for (const auto& prog : programs()) {
    ScratchDir dir;
    writeFile(dir.path("in"), fromText("some text to compress"));
    ASSERT_EQ(run(prog, {"compress", dir.path("in"), dir.path("packed")}).status, 0) << prog;
    ASSERT_EQ(run(prog, {"decompress", dir.path("packed"), dir.path("out")}).status, 0) << prog;
    EXPECT_EQ(readFile(dir.path("out")), fromText("some text to compress")) << prog;
  }
}

// Standard error is compared whole, so any extra line or program name prefix fails the test. The
// text after the colon is the system's message for ENOENT. A missing input must also leave no
// output file behind.
TEST(Shell, UnopenableFilesAreReportedByName) {
  for (const auto& prog : programs()) {
    ScratchDir dir;
    RunResult r = run(prog, {"c", dir.path("missing"), dir.path("out")});
    EXPECT_EQ(r.status, 1) << prog;
    EXPECT_EQ(r.err, dir.path("missing") + ": No such file or directory\n") << prog;
    EXPECT_FALSE(fileExists(dir.path("out"))) << prog;

    // Now the input can be opened and the output's directory is what is missing, so the message
    // has to name the second path.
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
    // Searches from the end, so other console text may come before the report. The packed size in
    // the searched text is read from the file itself, which checks the printed number too.
    std::size_t at = r.out.rfind(report);
    ASSERT_NE(at, std::string::npos) << prog << ": " << r.out;
    std::string tail = r.out.substr(at + report.size());
    // "0.00 s.\n": seconds with two decimals.
    ASSERT_GE(tail.size(), 8u) << prog;
    // Positions are counted from the end because the seconds may have more digits. In "0.00 s.\n",
    // 8 characters, the point is at 8 - 7 = 1; in "12.34 s.\n", 9 characters, it is at 2. The size
    // check above keeps these unsigned subtractions from wrapping.
    EXPECT_EQ(tail.substr(tail.size() - 4), " s.\n") << prog;
    EXPECT_EQ(tail[tail.size() - 7], '.') << prog;
  }
}

// Three names for one file: the same path, a path with "/./" in it, and a hard link. Comparing
// strings would miss the second, and resolving paths would still miss the third; device and inode
// numbers agree for all of them.
TEST(Shell, RefusesToOverwriteItsOwnInput) {
  for (const auto& prog : programs()) {
    ScratchDir dir;
    Bytes data = fromText("precious data");
    writeFile(dir.path("in"), data);
    ASSERT_EQ(link(dir.path("in").c_str(), dir.path("hardlink").c_str()), 0);
    for (const std::string& out :
         {dir.path("in"), dir.dir() + "/./in", dir.path("hardlink")}) {
      RunResult r = run(prog, {"c", dir.path("in"), out});
      EXPECT_EQ(r.status, 1) << prog << " " << out;
      EXPECT_NE(r.err.find("same file"), std::string::npos) << prog;
      EXPECT_NE(r.err.find(out), std::string::npos) << prog;
      // The refusal has to come before the output is opened for truncation, since by then the data
      // would already be gone.
      EXPECT_EQ(readFile(dir.path("in")), data) << prog;
    }
  }
}

// On Linux, writes to /dev/full fail with ENOSPC although opening it succeeds. With buffered
// output the error may not show until a flush or the close, so those results matter too. No report
// line may follow a failed write.
TEST(Shell, WriteAndReadErrorsFailNamingTheFile) {
  for (const auto& prog : programs()) {
    ScratchDir dir;
    writeFile(dir.path("in"), randomBytes(5000, 3));
    RunResult r = run(prog, {"c", dir.path("in"), "/dev/full"});
    EXPECT_EQ(r.status, 1) << prog;
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << prog << ": " << r.err;
    EXPECT_EQ(r.out.find(" bytes) in "), std::string::npos) << prog;

    // A directory can be opened read-only on Linux, but reading from it fails with EISDIR, so this
    // reaches the read error rather than the open error tested earlier.
    mkdir(dir.path("folder").c_str(), 0755);
    r = run(prog, {"c", dir.path("folder"), dir.path("out")});
    EXPECT_EQ(r.status, 1) << prog;
    EXPECT_NE(r.err.find(dir.path("folder")), std::string::npos) << prog << ": " << r.err;
    EXPECT_FALSE(fileExists(dir.path("out"))) << prog;
  }
}

// Standard output named as the output file, both ways: the file gets the coded bytes alone and
// the console lines go to standard error. Through a pipe, and into a file that the caller's
// shell opened (truncated or appending), by /dev/stdout, /dev/fd/1 or the file's own name. With
// standard input and output closed, the files opened take their descriptors, and the output
// file still gets nothing else.
TEST(Shell, OutputOnStandardOutputHoldsOnlyTheCodedBytes) {
  // The resize fixes the length at 6000 bytes, cutting the data or padding it with zeros.
  Bytes plain = mixedTestData();
  plain.resize(6000);
  for (const auto& prog : allPrograms()) {
    ScratchDir dir;
    writeFile(dir.path("plain"), plain);
    std::vector<std::string> args = compressMode(prog);
    args.push_back(dir.path("plain"));
    args.push_back(dir.path("packed"));
    ASSERT_EQ(run(prog, args).status, 0) << prog;
    // Packed through an ordinary file, this is the reference for the redirected runs below.
    // Comparing against it requires a program to give the same coded bytes each time for the same
    // input.
    const Bytes packed = readFile(dir.path("packed"));

    struct Direction {
      std::vector<std::string> mode;
      std::string in;
      const Bytes* expected;
    };
    // Decompression takes the bare "d" for drunok as well. The expected pointers refer to packed
    // and plain, which outlive this loop.
    for (const Direction& d : {Direction{compressMode(prog), dir.path("plain"), &packed},
                               Direction{{"d"}, dir.path("packed"), &plain}}) {
      const std::string what = prog + " " + d.mode[0];
      auto argsTo = [&](const std::string& out) {
        std::vector<std::string> a = d.mode;
        a.push_back(d.in);
        a.push_back(out);
        return a;
      };
      const std::uint64_t inBytes = readFile(d.in).size();
      const Bytes& expected = *d.expected;

      for (const std::string out : {"/dev/stdout", "/dev/fd/1"}) {
        RunResult r = run(prog, argsTo(out));
        EXPECT_EQ(r.status, 0) << what << " to a pipe as " << out << ": " << r.err;
        EXPECT_TRUE(fromText(r.out) == expected) << what << " to a pipe as " << out;
        // Just the end of standard error is compared, so other console lines may precede the
        // report. The elapsed time is first replaced by the T that reportLine writes.
        EXPECT_TRUE(endsWith(withoutSeconds(r.err), reportLine(d.in, inBytes, out, expected.size())))
            << what << " to a pipe as " << out << ": " << r.err;
      }

      struct Redirection {
        std::string out;
        int flags;
        std::string before;  // what the file held before the run
      };
      const std::string file = dir.path("captured"), err = dir.path("err");
      const int truncate = O_WRONLY | O_CREAT | O_TRUNC, append = O_WRONLY | O_CREAT | O_APPEND;
      // The third case names the very file that standard output is already open on. In the last
      // one the old content must survive: the file should hold "kept" followed by the coded bytes,
      // which opening it again with truncation would destroy.
      for (const Redirection& c : {Redirection{"/dev/stdout", truncate, ""},
                                   Redirection{"/dev/fd/1", truncate, ""},
                                   Redirection{file, truncate, ""},
                                   Redirection{"/dev/stdout", append, "kept"}}) {
        const std::string how = what + (c.flags == append ? " appending to a file as " : " into a file as ") + c.out;
        writeFile(file, fromText(c.before));
        int status = finishProgram(startProgram(prog, argsTo(c.out), file, c.flags, err));
        EXPECT_EQ(status, 0) << how;
        Bytes want = fromText(c.before);
        want.insert(want.end(), expected.begin(), expected.end());
        EXPECT_TRUE(readFile(file) == want) << how;
        const Bytes errBytes = readFile(err);
        const std::string messages(errBytes.begin(), errBytes.end());
        EXPECT_TRUE(endsWith(withoutSeconds(messages), reportLine(d.in, inBytes, c.out, expected.size())))
            << how << ": " << messages;
      }

      // Clears what the other direction left, so that an old file can't stand in for a new one. On
      // the first pass there is nothing to remove, and the result is ignored.
      std::remove(dir.path("out").c_str());
      // POSIX open returns the lowest free descriptor, so the program's own files can land on 0
      // and 1. A console line sent to descriptor 1 would then end up among the output's bytes.
      int status = finishProgram(startProgram(prog, argsTo(dir.path("out")), "", 0, err));
      EXPECT_EQ(status, 0) << what << " with standard input and output closed";
      EXPECT_TRUE(readFile(dir.path("out")) == expected) << what << " with standard input and output closed";
    }
  }
}

}  // namespace
