/*
 * Takes a run from its arguments to its exit status. runProgram picks the direction and hands over
 * to runFiles, which opens both files, calls the chosen routine and reports sizes and time. The
 * output is closed before the report, so a failed last write ends the run without one.
 */
#include "core/shell.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/errors.hpp"

namespace core {

int usageExit(const Program& program) {
  std::fputs(program.usage, stdout);
  std::fflush(stdout);
  return 1;
}

int runProgram(int argc, char** argv, const Program& program) {
  setProgramName(program.name);
  if (argc != 4) return usageExit(program);
  // One unsigned test covers both ends: c gives 0, d gives 1, and a lower character such as b
  // wraps to a huge value.
  unsigned mode = static_cast<unsigned char>(argv[1][0]) - static_cast<unsigned>('c');
  if (mode > 1) return usageExit(program);
  return runFiles(program, mode == 0, argv[2], argv[3], std::clock());
}

int runFiles(const Program& program, bool compress, const char* inName, const char* outName,
             std::clock_t start) {
  setProgramName(program.name);
  InputFile in;
  if (!in.open(inName)) {
    std::perror(inName);
    return 1;
  }
  // Opening the output truncates it: if it is the input, the data would be gone before it is read.
  if (sameFile(in.descriptor(), outName)) {
    std::fprintf(stderr, "%s: input and output are the same file: %s\n", program.name, outName);
    return 1;
  }
  OutputFile out;
  if (!out.open(outName)) {
    std::perror(outName);
    return 1;
  }
  // Registered only after a successful open, and cleared after close because its final drain can
  // still fail.
  setOutputToRemove(outName);
  RunStatus status = (compress ? program.compress : program.decompress)(in, out);
  out.close();
  setOutputToRemove(nullptr);
  std::clock_t end = std::clock();
  std::printf("%s (%lld bytes) -> %s (%lld bytes) in %1.2f s.\n", inName,
              static_cast<long long>(in.position()), outName,
              static_cast<long long>(out.position()),
              static_cast<double>(end - start) / CLOCKS_PER_SEC);
  std::fflush(stdout);
  setOutputLineOpen(false);
  return status == RunOk ? 0 : 1;
}

}  // namespace core
