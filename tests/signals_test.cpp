// SIGINT, SIGTERM, SIGHUP and SIGPIPE during a run: the partly written output file is removed,
// the input stays as it was, and the run ends by the signal (status 128 + its number). The
// programs work on random bytes, which keep them busy for seconds; the signal comes once the
// output holds its first megabyte.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kTruncate = O_WRONLY | O_CREAT | O_TRUNC;

// Waits until the file holds some bytes; false if the program ended first or a minute passed.
bool outputStarted(pid_t pid, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

struct Subject {
  const char* program;
  const char* mode;
  std::size_t inputBytes;
};

void PrintTo(const Subject& s, std::ostream* os) { *os << s.program << " " << s.mode; }

// Compressing with a byte-coder and a bit-coder program, and decompressing.
const Subject kSubjects[] = {
    {"tarvena", "c", std::size_t{16} << 20},
    {"borvin", "c", std::size_t{16} << 20},
    {"tarvel", "d", std::size_t{4} << 20},
};

class StopSignals : public testing::TestWithParam<Subject> {};

TEST_P(StopSignals, RemoveThePartialOutputAndEndTheRun) {
  const Subject& s = GetParam();
  ScratchDir dir;
  std::string input = dir.path("plain");
  writeFile(input, randomBytes(s.inputBytes, 9));
  if (std::string(s.mode) == "d") {
    ASSERT_EQ(run(s.program, {"c", input, dir.path("packed")}).status, 0);
    input = dir.path("packed");
  }
  const std::uint64_t inputHash = fnv1a(readFile(input));
  for (int sig : kSignals) {
    const std::string what = std::string(s.program) + " " + s.mode + " and signal " + std::to_string(sig);
    const std::string out = dir.path("out");
    pid_t pid = startProgram(s.program, {s.mode, input, out}, dir.path("console"), kTruncate, dir.path("err"));
    ASSERT_TRUE(outputStarted(pid, out)) << what << ": the run ended before its output began";
    kill(pid, sig);
    EXPECT_EQ(finishProgram(pid), 128 + sig) << what;
    EXPECT_FALSE(fileExists(out)) << what << ": the partial output is left";
    EXPECT_EQ(fnv1a(readFile(input)), inputHash) << what << ": the input changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, StopSignals, testing::ValuesIn(kSubjects),
                         [](const testing::TestParamInfo<Subject>& info) {
                           return std::string(info.param.program) + "_" + info.param.mode;
                         });

// A signal ignored when the program starts (nohup, a background job) stays ignored: the run
// goes on and its output is whole.
TEST(StopSignalsIgnored, LetTheRunFinish) {
  ScratchDir dir;
  const Bytes plain = randomBytes(std::size_t{4} << 20, 10);
  writeFile(dir.path("plain"), plain);
  pid_t pid = startProgram("tarvel", {"c", dir.path("plain"), dir.path("packed")}, dir.path("console"),
                           kTruncate, dir.path("err"), {SIGHUP});
  ASSERT_TRUE(outputStarted(pid, dir.path("packed")));
  kill(pid, SIGHUP);
  ASSERT_EQ(finishProgram(pid), 0);
  ASSERT_EQ(run("tarvel", {"d", dir.path("packed"), dir.path("restored")}).status, 0);
  EXPECT_TRUE(readFile(dir.path("restored")) == plain);
}

// Output on standard output named through a symbolic link, as /dev/stdout is: a signal removes
// neither the link nor the file that the caller's shell opened.
TEST(StopSignalsOnStandardOutput, RemoveNothing) {
  ScratchDir dir;
  writeFile(dir.path("plain"), randomBytes(std::size_t{16} << 20, 11));
  ASSERT_EQ(symlink("/proc/self/fd/1", dir.path("stdout").c_str()), 0);
  pid_t pid = startProgram("tarvena", {"c", dir.path("plain"), dir.path("stdout")}, dir.path("captured"),
                           kTruncate, dir.path("err"));
  ASSERT_TRUE(outputStarted(pid, dir.path("captured")));
  kill(pid, SIGINT);
  EXPECT_EQ(finishProgram(pid), 128 + SIGINT);
  EXPECT_TRUE(fileExists(dir.path("stdout")));
  EXPECT_TRUE(fileExists(dir.path("captured")));
}

}  // namespace
