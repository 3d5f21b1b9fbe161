#include "programs/shell/shell.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.hpp"

namespace shell {

namespace {

// The marks of a run: a ruler of 80 columns with "#" under it, or ">" marks alone.
struct Marks {
  std::FILE* console = stdout;
  char mark = '>';
  bool lineOpen = false;  // marks have left the console in the middle of a line
};

void beginMarks(void* ctx, std::uint64_t, core::ProgressStyle style) {
  auto* m = static_cast<Marks*>(ctx);
  m->mark = style == core::ProgressStyle::Ruler ? '#' : '>';
  if (style == core::ProgressStyle::Ruler) {
    std::fputs("0____________________________________________________________________________100",
               m->console);
    std::fflush(m->console);
    m->lineOpen = true;
  }
}

bool printMark(void* ctx, std::uint64_t, std::uint64_t) {
  auto* m = static_cast<Marks*>(ctx);
  std::fputc(m->mark, m->console);
  std::fflush(m->console);
  m->lineOpen = true;
  return true;
}

// The output file that a signal removes: set while a regular output file is being written.
// The handler reads it, so it is a lock-free atomic.
std::atomic<const char*> partialOutput{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Removes the partly written output, once; safe in a signal handler.
void removePartial() {
  const char* path = partialOutput.exchange(nullptr);
  if (path != nullptr) ::unlink(path);
}

// Runs with the signal's default action restored (SA_RESETHAND) and the signal not blocked
// (SA_NODEFER), so that raising it again ends the process as the signal would have.
extern "C" void removePartialOutput(int sig) {
  removePartial();
  ::raise(sig);
  ::_exit(128 + sig);
}

// Catches the stop signals, except those ignored when the program started (nohup, a background
// job), which stay ignored.
void catchStopSignals() {
  for (int sig : kStopSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = removePartialOutput;
    act.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&act.sa_mask);
    for (int other : kStopSignals)
      if (other != sig) sigaddset(&act.sa_mask, other);
    ::sigaction(sig, &act, nullptr);
  }
}

void blockStopSignals(sigset_t* saved) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  ::sigprocmask(SIG_BLOCK, &set, saved);
}

// A closed standard descriptor would be taken by the input or the output file, and the lines
// meant for the console would land in it: each closed one is opened on /dev/null.
void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

}  // namespace

std::FILE* consoleFor(const char* outName) { return core::sameFile(1, outName) ? stderr : stdout; }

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
  openStandardDescriptors();
  catchStopSignals();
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
  // Standard output named as the output (/dev/stdout, /dev/fd/1, the file it is redirected to)
  // is written through descriptor 1 as the caller's shell opened it, appending or not, and
  // carries nothing but the coded bytes.
  Marks marks;
  marks.console = consoleFor(outName);
  const bool toStdout = marks.console == stderr;
  core::OutputFile out;
  if (toStdout) {
    out.openDescriptor(1, outName);
  } else {
    // A signal between creating the file and noting its name would leave it behind: the stop
    // signals wait until the name is noted. Only a regular file named as itself is removed,
    // never a device, a pipe or what a symbolic link points to.
    sigset_t saved;
    blockStopSignals(&saved);
    bool opened = out.open(outName);
    int openError = errno;
    struct stat st;
    if (opened && ::lstat(outName, &st) == 0 && S_ISREG(st.st_mode)) partialOutput.store(outName);
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (!opened) {
      errno = openError;
      std::perror(outName);
      return 1;
    }
  }
  const core::ProgressHooks hooks{beginMarks, printMark, &marks};
  core::Run run;
  run.option = option;
  run.progress = &hooks;
  core::RunStatus status;
  try {
    status = (compress ? program.format->compress : program.format->decompress)(in, out, run);
    out.close();
    partialOutput.store(nullptr);
  } catch (const core::Failure& f) {
    if (f.abandoned) {
      // The decoder stopped at the damage: what it wrote stands, and the format's own status.
      partialOutput.store(nullptr);
      std::fprintf(stderr, "%s\n", f.message);
      try {
        out.close();
      } catch (const core::Failure&) {
      }
      return 255;
    }
    // A message after marks stands on a line of its own; the assertion's text follows them.
    if (marks.lineOpen && f.code != core::Error::Internal) std::fputc('\n', marks.console);
    std::fflush(marks.console);
    std::fprintf(stderr, "%s: %s\n", program.name, f.message);
    if (f.code == core::Error::Internal) std::abort();
    out.abandon();
    removePartial();
    return 1;
  }
  std::FILE* console = marks.console;
  if (status != core::RunOk) {
    std::fputs(status == core::RunSuccessful ? " ** successful most likely error free decompression ** \n"
                                             : " *** bad input file on decompress *** \n",
               console);
    std::fflush(console);
    if (run.note[0] != '\0') std::fprintf(stderr, "%s: %s\n", program.name, run.note);
  }
  std::clock_t end = std::clock();
  std::fprintf(console, "%s (%lld bytes) -> %s (%lld bytes) in %1.2f s.\n", inName,
               static_cast<long long>(in.position()), outName,
               static_cast<long long>(out.position()),
               static_cast<double>(end - start) / CLOCKS_PER_SEC);
  std::fflush(console);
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
