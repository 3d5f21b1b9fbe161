/*
 * Keeps one status line on descriptor 2. Each update() takes a running byte count, drops calls
 * that come too soon, and derives a rate from the time since construction; wipe() erases whatever
 * was drawn. The file-wide gShown repeats the object's shown_, so a signal handler can ask without
 * having a ProgressLine.
 */
#include "programs/quern/progress.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace quern {

namespace {

volatile sig_atomic_t gShown = 0;

// 75 -> "1:15", 3725 -> "1:02:05"
std::string clockTime(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

unsigned terminalColumns() {
  struct winsize ws;
  // A width below 20, zero included, counts as unknown and gives 80.
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
  return 80;
}

}  // namespace

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool progressShown() { return gShown != 0; }

ProgressLine::ProgressLine(bool wanted, std::string name, std::int64_t total)
    : enabled_(wanted && ::isatty(2)), name_(std::move(name)), total_(total), start_(now()), lastDraw_(start_) {}

void ProgressLine::update(std::uint64_t done) {
  if (!enabled_) return;
  double t = now();
  // lastDraw_ begins at the start time, so nothing appears in the first 0.2 seconds.
  if (t - lastDraw_ < 0.2) return;
  lastDraw_ = t;
  double elapsed = t - start_;
  double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  char figures[96];
  if (total_ > 0) {
    const auto total = static_cast<std::uint64_t>(total_);
    // An input longer than announced would make the unsigned total - done wrap round.
    if (done > total) done = total;
    double fraction = static_cast<double>(done) / static_cast<double>(total);
    std::string left = rate > 0 ? clockTime(static_cast<double>(total - done) / rate) : "?";
    std::snprintf(figures, sizeof figures, "%3d%%  %7.2f MB/s  %s left", static_cast<int>(fraction * 100),
                  rate / 1e6, left.c_str());
  } else {
    std::snprintf(figures, sizeof figures, "%9.1f MB  %7.2f MB/s", static_cast<double>(done) / 1e6, rate / 1e6);
  }
  // The name gives way to the figures on a narrow terminal, keeping its end.
  std::size_t room = terminalColumns() - 1;
  std::string figuresText = figures;
  std::string name = name_;
  std::size_t need = figuresText.size() + 2;
  // With 80 columns and 29 characters of figures, room is 79 and need 31: a name over 48
  // characters becomes "..." plus its last 45.
  if (name.size() + need > room) name = room > need + 3 ? "..." + name.substr(name.size() - (room - need - 3)) : "";
  std::string line = "\r" + name + ": " + figuresText + "\033[K";
  // Set before the write, so a signal arriving during it still wipes the line.
  gShown = 1;
  shown_ = true;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void ProgressLine::wipe() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
  gShown = 0;
}

}  // namespace quern
