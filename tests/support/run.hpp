#pragma once
// Helpers for tests that run the built programs: a scratch folder, files as byte strings, and a
// run that captures exit status, standard output and standard error.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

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

// Real files of this machine for round trips: the first that exist of a list of candidates,
// at most maxBytes long each (empty when none is found).
std::vector<std::string> machineFiles(std::uint64_t maxBytes);

// Long tests (large round trips) run only when the environment sets LONG_TESTS=1; a test that
// needs minutes starts with: if (!longTestsEnabled()) GTEST_SKIP() << "set LONG_TESTS=1";
bool longTestsEnabled();

// The report line as the shell prints it, with its seconds as "T"; compare it with
// withoutSeconds(output), since a loaded machine may take more than the 5 ms that print as 0.00.
std::string reportLine(const std::string& in, std::uint64_t inBytes, const std::string& out,
                       std::uint64_t outBytes);
std::string withoutSeconds(std::string out);

// A plain input and the stream that a program must make of it (hex bytes).
struct KnownStream {
  const char* name;
  Bytes plain;
  std::string packed;
};

// Compresses each plain input (compressArgs before the file names), expects exactly the known
// stream, and decompresses it back; both runs with exit status 0.
void expectKnownStreams(const std::string& program, const std::vector<KnownStream>& streams,
                        const std::vector<std::string>& compressArgs = {"c"});

// Text, random bytes, zeros and every byte value: 47,240 bytes that reach many contexts and
// every position of a byte's coding tree.
Bytes mixedTestData();

// FNV-1a hash, to keep a known stream in a test as its size and hash.
std::uint64_t fnv1a(const Bytes& data);

// Deterministic pseudo-random bytes.
Bytes randomBytes(std::size_t n, std::uint32_t seed);

// n bytes of words and line ends drawn by a seeded generator: compressible like prose, and
// different for each seed.
Bytes wordText(std::size_t n, std::uint32_t seed);

// Compresses and decompresses a file with the program (extra arguments go before the names when
// compressing); expects exit status 0 both ways and the original bytes back.
void expectRoundTrip(const std::string& program, const std::string& inputPath,
                     const std::vector<std::string>& compressArgs = {"c"});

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
