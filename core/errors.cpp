/*
 * Ends a run in one of three ways, steered by file-level variables that other code sets
 * beforehand. fail reports the error, removes a regular output file and exits with 1. abandonRun
 * flushes and keeps the output, while splitBroken aborts and leaves the output file as it stands.
 */
#include "core/errors.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace core {

namespace {
const char* gName = "compressor";
const char* gOutput = nullptr;
void (*gFlushOutput)() = nullptr;
bool gLineOpen = false;
}  // namespace

void setProgramName(const char* name) { gName = name; }
const char* programName() { return gName; }
void setOutputToRemove(const char* path) { gOutput = path; }

void setOutputLineOpen(bool open) { gLineOpen = open; }

void registerOutputFlush(void (*flush)()) { gFlushOutput = flush; }

void fail(const char* format, ...) {
  if (gLineOpen) std::fputc('\n', stdout);
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ", gName);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  // Only a regular file is removed: /dev/full or a pipe stays as it is.
  struct stat st;
  if (gOutput != nullptr && ::stat(gOutput, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(gOutput);
  std::exit(1);
}

void abandonRun(int status) {
  // std::exit does not unwind the stack, so bytes still buffered in an OutputFile local to a
  // caller would be lost without this call.
  if (gFlushOutput != nullptr) gFlushOutput();
  std::fflush(stdout);
  std::exit(status);
}

void splitBroken() {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: Assertion `xmid >= x1 && xmid < x2' failed.\n", gName);
  std::abort();
}

}  // namespace core
