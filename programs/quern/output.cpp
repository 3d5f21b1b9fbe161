#include "programs/quern/output.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "programs/quern/progress.hpp"

namespace quern {

namespace {

// The files being written, for the signal handler: one slot per output open at once, set and
// cleared by the main thread with the signals blocked there; a slot's path is written before
// the slot is marked, so a handler on another thread reads only whole paths.
char gPartial[kMaxOutputsAtOnce][PATH_MAX];
volatile sig_atomic_t gHavePartial[kMaxOutputsAtOnce] = {};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void onSignal(int sig) {
  for (int i = 0; i < kMaxOutputsAtOnce; ++i)
    if (gHavePartial[i]) ::unlink(gPartial[i]);
  if (progressShown()) {
    static const char wipe[] = "\r\033[K";
    ssize_t ignored = ::write(2, wipe, sizeof wipe - 1);
    (void)ignored;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Blocks the stop signals for its lifetime.
struct SignalsBlocked {
  sigset_t old;
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// The slot of a new partial file, -1 when the path is longer than any the system opens.
int setPartial(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kMaxOutputsAtOnce; ++i) {
    if (gHavePartial[i]) continue;
    std::memcpy(gPartial[i], path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gHavePartial[i] = 1;
    return i;
  }
  return -1;
}

void clearPartial(int slot) {
  if (slot >= 0) gHavePartial[slot] = 0;
}

}  // namespace

void installSignalHandlers() {
  for (int s : kSignals) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int other : kSignals) sigaddset(&sa.sa_mask, other);
    sigaction(s, &sa, nullptr);
  }
}

bool Output::open(const std::string& path, bool force, std::string& error) {
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && !force) {
    error = path + " already exists; not overwritten (use -f)";
    return false;
  }
  SignalsBlocked blocked;
  path_ = path;
  if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    // A device or a pipe is written to as it is, never removed.
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  } else {
    if (exists && ::unlink(path.c_str()) != 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      made_ = true;
      slot_ = setPartial(path);
    } else if (errno == EEXIST) {
      error = path + " already exists; not overwritten (use -f)";
      return false;
    }
  }
  if (fd_ < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  ownFd_ = true;
  return true;
}

void Output::copyMetadata(const struct stat& input) {
  if (!made_) return;
  if (::fchmod(fd_, input.st_mode & 07777) != 0) {
    // Another owner's set-id bits may not be given; the permissions alone then.
    (void)::fchmod(fd_, input.st_mode & 0777);
  }
  const struct timespec times[2] = {input.st_atim, input.st_mtim};
  (void)::futimens(fd_, times);
}

bool Output::keep(std::string& error) {
  if (!ownFd_) return true;
  // A failed close (a full disk over the network, say) loses data: the file goes.
  if (::close(fd_) != 0) {
    error = "error writing " + path_ + ": " + std::strerror(errno);
    ownFd_ = false;
    discard();
    return false;
  }
  SignalsBlocked blocked;
  ownFd_ = false;
  fd_ = -1;
  made_ = false;
  clearPartial(slot_);
  slot_ = -1;
  return true;
}

void Output::discard() {
  SignalsBlocked blocked;
  if (ownFd_) ::close(fd_);
  ownFd_ = false;
  fd_ = -1;
  if (made_) ::unlink(path_.c_str());
  made_ = false;
  clearPartial(slot_);
  slot_ = -1;
}

}  // namespace quern
