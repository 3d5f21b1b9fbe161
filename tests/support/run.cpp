/*
 * Runs the built programs as child processes and supplies the files and byte strings that the
 * tests feed them. run and runShell both go through runPath, which forks, collects both output
 * streams through pipes and returns once the child has been reaped. startProgram and finishProgram
 * split the same work in two, so that a test can act while the program runs; each started pid
 * needs its finishProgram call, or it stays a zombie.
 */
#include "tests/support/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace testing_support {

std::string programPath(const std::string& name) { return std::string(PROGRAM_DIR) + "/" + name; }

namespace {

RunResult runPath(const std::string& path, const std::vector<std::string>& args, std::uint64_t limitBytes,
                  unsigned cpuSeconds, std::uint64_t fileBytes) {
  int outPipe[2], errPipe[2];
  // Without pipes there is no result to report, so the whole test process stops.
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // Only 1 and 2 may keep the pipes open: a daemon that the program starts (tmux) holds
    // whatever else it inherits, and the run would wait for it to end.
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // The limits are set in the child, so the test process keeps its own, and they stay in force
    // across execv.
    if (limitBytes > 0) {
      struct rlimit lim{limitBytes, limitBytes};
      setrlimit(RLIMIT_AS, &lim);
    }
    if (cpuSeconds > 0) {
      struct rlimit lim{cpuSeconds, cpuSeconds};
      setrlimit(RLIMIT_CPU, &lim);
    }
    if (fileBytes > 0) {
      struct rlimit lim{fileBytes, fileBytes};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the buffered output that
    // the child copied from the test process.
    _exit(127);
  }
  // The parent's write ends must go, or read would never report the end of the output and the loop
  // below would not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  char buf[65536];
  // Both pipes are drained together: reading one to its end first could leave the child blocked on
  // the other once that is full.
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has fd -1, which poll skips. A hang-up sets revents without being asked for,
      // so the final read of 0 bytes is reached.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A program killed by SIGKILL, signal 9, gives 137.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              std::uint64_t limitBytes, unsigned cpuSeconds, std::uint64_t fileBytes) {
  return runPath(programPath(program), args, limitBytes, cpuSeconds, fileBytes);
}

RunResult runShell(const std::string& script) { return runPath("/bin/sh", {"-c", script}, 0, 0, 0); }

ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "compressor-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so tmpl holds the real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  dir_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

// A file that cannot be opened reads as empty; fileExists tells the two apart.
Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bool fileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

Bytes fromHex(const std::string& hex) {
  Bytes out;
  // The high digit waiting for its partner, or -1. For "cf", 12 waits, then 12 * 16 + 15 gives
  // 207. Skipped characters do not reset it, and an unpaired last digit is dropped.
  int hi = -1;
  for (char ch : hex) {
    int v;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

std::string toHex(const Bytes& data) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) s += ' ';
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

Bytes fromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool longTestsEnabled() {
  const char* v = std::getenv("LONG_TESTS");
  return v != nullptr && v[0] == '1';
}

Bytes wordText(std::size_t n, std::uint32_t seed) {
  const char* words[] = {"the ", "frame ", "holds ", "a ", "stream ", "and ", "its ", "checksum ", "\n"};
  Bytes out;
  out.reserve(n);
  std::uint32_t s = seed;
  while (out.size() < n) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same text on each run. The word
    // is picked from the upper bits because the low bits of such a generator repeat quickly. Seed
    // 0 gives 12345, whose upper half is 0, hence "the ".
    s = s * 1103515245 + 12345;
    // The size is tested for each character, so the last word may be cut and the result has
    // exactly n bytes.
    for (const char* c = words[(s >> 16) % 9]; *c != '\0' && out.size() < n; ++c) out.push_back(static_cast<std::uint8_t>(*c));
  }
  return out;
}

bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdoutPath, int stdoutFlags, const std::string& errPath,
                   const std::vector<int>& ignoredSignals) {
  std::string path = programPath(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Opened above the standard descriptors, so that none of them is taken while they are set.
    int in = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 10);
    int err = fcntl(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), F_DUPFD, 10);
    int out = stdoutPath.empty() ? -1 : fcntl(open(stdoutPath.c_str(), stdoutFlags, 0644), F_DUPFD, 10);
    // out is also -1 when no path was given, so only a failed open of a named path counts as an
    // error here.
    if (in < 0 || err < 0 || (out < 0 && !stdoutPath.empty())) _exit(126);
    dup2(err, 2);
    if (out >= 0) {
      dup2(in, 0);
      dup2(out, 1);
    } else {
      close(0);
      close(1);
    }
    // Drops the high copies made above and what was inherited from the test process, such as pipe
    // ends that would otherwise stay open.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // The program starts with the signals as a terminal gives them, whatever the test runner's are.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    // Comes after the defaults, so a signal in both lists ends up ignored; execv keeps ignored
    // signals ignored.
    for (int sig : ignoredSignals) signal(sig, SIG_IGN);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int finishProgram(pid_t pid) {
  int wstatus = 0;
  // A pid that was already waited for gives -1, which no real exit status can be.
  if (waitpid(pid, &wstatus, 0) != pid) return -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace testing_support
