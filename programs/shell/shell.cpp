#include "programs/shell/shell.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.hpp"

namespace shell {

namespace {

// The marks of a run: a ruler of 80 columns with "#" under it, or ">" marks alone.
struct Marks {
  char mark = '>';
  bool lineOpen = false;  // marks have left standard output in the middle of a line
};

void beginMarks(void* ctx, std::uint64_t, core::ProgressStyle style) {
  auto* m = static_cast<Marks*>(ctx);
  m->mark = style == core::ProgressStyle::Ruler ? '#' : '>';
  if (style == core::ProgressStyle::Ruler) {
    std::fputs("0____________________________________________________________________________100",
               stdout);
    std::fflush(stdout);
    m->lineOpen = true;
  }
}

bool printMark(void* ctx, std::uint64_t, std::uint64_t) {
  auto* m = static_cast<Marks*>(ctx);
  std::putchar(m->mark);
  std::fflush(stdout);
  m->lineOpen = true;
  return true;
}

void removeRegular(const char* path) {
  // Only a regular file is removed: /dev/full or a pipe stays as it is.
  struct stat st;
  if (::stat(path, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path);
}

}  // namespace

int usageExit(const Program& program) {
  std::fputs(program.usage, stdout);
  std::fflush(stdout);
  return 1;
}

int runProgram(int argc, char** argv, const Program& program) {
  if (argc != 4) return usageExit(program);
  unsigned mode = static_cast<unsigned char>(argv[1][0]) - static_cast<unsigned>('c');
  if (mode > 1) return usageExit(program);
  return runFiles(program, mode == 0, argv[2], argv[3], std::clock());
}

int runFiles(const Program& program, bool compress, const char* inName, const char* outName,
             std::clock_t start, unsigned option) {
  core::InputFile in;
  if (!in.open(inName)) {
    std::perror(inName);
    return 1;
  }
  // Opening the output truncates it: if it is the input, the data would be gone before it is read.
  if (core::sameFile(in.descriptor(), outName)) {
    std::fprintf(stderr, "%s: input and output are the same file: %s\n", program.name, outName);
    return 1;
  }
  core::OutputFile out;
  if (!out.open(outName)) {
    std::perror(outName);
    return 1;
  }
  Marks marks;
  const core::ProgressHooks hooks{beginMarks, printMark, &marks};
  core::Run run;
  run.option = option;
  run.progress = &hooks;
  core::RunStatus status;
  try {
    status = (compress ? program.format->compress : program.format->decompress)(in, out, run);
    out.close();
  } catch (const core::Failure& f) {
    if (f.abandoned) {
      // The decoder stopped at the damage: what it wrote stands, and the format's own status.
      std::fprintf(stderr, "%s\n", f.message);
      try {
        out.close();
      } catch (const core::Failure&) {
      }
      return 255;
    }
    // A message after marks stands on a line of its own; the assertion's text follows them.
    if (marks.lineOpen && f.code != core::Error::Internal) std::fputc('\n', stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program.name, f.message);
    if (f.code == core::Error::Internal) std::abort();
    out.abandon();
    removeRegular(outName);
    return 1;
  }
  if (status != core::RunOk) {
    std::puts(status == core::RunSuccessful ? " ** successful most likely error free decompression ** "
                                            : " *** bad input file on decompress *** ");
    std::fflush(stdout);
    if (run.note[0] != '\0') std::fprintf(stderr, "%s: %s\n", program.name, run.note);
  }
  std::clock_t end = std::clock();
  std::printf("%s (%lld bytes) -> %s (%lld bytes) in %1.2f s.\n", inName,
              static_cast<long long>(in.position()), outName,
              static_cast<long long>(out.position()),
              static_cast<double>(end - start) / CLOCKS_PER_SEC);
  std::fflush(stdout);
  if (status == core::RunBadInput) return 1;
  // Bytes after a valid stream: the data is whole, the rest is ignored with a warning.
  if (run.trailing > 0) {
    std::fprintf(stderr, "%s: %s: %llu bytes of trailing data after the compressed stream ignored\n",
                 program.name, inName, static_cast<unsigned long long>(run.trailing));
    return 2;
  }
  return 0;
}

}  // namespace shell
