#pragma once
// Helpers for tests that run the built programs: a scratch folder, files as byte strings, and a
// run that captures exit status, standard output and standard error. The test inputs
// (data.hpp) and the checks shared by the program tests (checks.hpp) come with it.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/data.hpp"

namespace testing_support {

struct RunResult {
  int status = -1;     // exit status, or 128 + signal number
  std::string out;     // standard output
  std::string err;     // standard error
};

// Path of a built program.
std::string programPath(const std::string& name);

// Runs a program with arguments (no shell involved). Limits of 0 are not set: limitBytes caps the
// address space, cpuSeconds the processor time (SIGXCPU), fileBytes the size of files written
// (SIGXFSZ).
RunResult run(const std::string& program, const std::vector<std::string>& args,
              std::uint64_t limitBytes = 0, unsigned cpuSeconds = 0, std::uint64_t fileBytes = 0);

// Runs a script with /bin/sh -c, standard input from /dev/null as for run.
RunResult runShell(const std::string& script);

// A fresh folder below the system's temporary folder, removed when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& data);
bool fileExists(const std::string& path);
Bytes fromHex(const std::string& hex);  // "cf 67 4f" -> bytes; blanks ignored
std::string toHex(const Bytes& data);
Bytes fromText(const std::string& text);

// Long tests (large round trips) run only when the environment sets LONG_TESTS=1; a test that
// needs minutes starts with: if (!longTestsEnabled()) GTEST_SKIP() << "set LONG_TESTS=1";
// CTest runs them under the label long (see tests/CMakeLists.txt).
bool longTestsEnabled();

// n bytes of words and line ends drawn by a seeded generator: compressible like prose, and
// different for each seed.
Bytes wordText(std::size_t n, std::uint32_t seed);

// Whether this build runs under AddressSanitizer or ThreadSanitizer, which reserve terabytes of
// address space: a test of address-space limits cannot run there, and starts with
// SKIP_ADDRESS_LIMITS_UNDER_SANITIZER().
bool underSanitizer();
#define SKIP_ADDRESS_LIMITS_UNDER_SANITIZER()                                                   \
  if (::testing_support::underSanitizer())                                                      \
  GTEST_SKIP() << "address-space limits cannot be tested under a sanitizer, which reserves " \
                  "terabytes of address space for itself"

// Starts a program without waiting for it (no shell involved): standard input from /dev/null,
// standard output to stdoutPath opened with stdoutFlags, standard error to errPath; with an
// empty stdoutPath, standard input and output are both closed. The signals in ignoredSignals are ignored in the program, as under
// nohup. finishProgram waits for it and returns its exit status, or 128 + the signal that ended
// it.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdoutPath, int stdoutFlags, const std::string& errPath,
                   const std::vector<int>& ignoredSignals = {});
int finishProgram(pid_t pid);

}  // namespace testing_support

#include "tests/support/checks.hpp"
