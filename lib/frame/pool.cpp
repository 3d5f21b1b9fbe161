#include "frame/pool.hpp"

#include <sched.h>

#include <cstdio>
#include <cstring>

namespace frame {

Pool::Pool(unsigned threads, std::uint64_t memory) : budget_(memory) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  tasksReady_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void Pool::work() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      tasksReady_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();  // what it throws goes to its future
  }
}

std::future<void> Pool::run(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(packaged));
  }
  tasksReady_.notify_one();
  return done;
}

void Pool::runHere(const std::function<void()>& fn) {
  std::promise<void> started, finished;
  std::shared_future<void> over = finished.get_future().share();
  std::future<void> turn = run([&started, over] {
    started.set_value();
    over.wait();
  });
  started.get_future().wait();
  try {
    fn();
  } catch (...) {
    finished.set_value();
    turn.wait();
    throw;
  }
  finished.set_value();
  turn.get();
}

void Pool::take(std::uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  memoryFreed_.wait(lock, [&] { return fits(bytes); });
  held_ += bytes;
}

bool Pool::tryTake(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!fits(bytes)) return false;
  held_ += bytes;
  return true;
}

void Pool::give(std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= bytes;
  }
  memoryFreed_.notify_all();
}

// ---- How much may run at once ----------------------------------------------------------

std::uint64_t availableMemory() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
  std::fclose(f);
  return static_cast<std::uint64_t>(kib) << 10;
}

unsigned availableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The address space each format's run reserves, in MiB, as measured (VmPeak) over a run of a
// small input; tests/quern/pool_test.cpp holds every format to it. drunok's grows with its option.
struct TableSize {
  const char* name;
  std::uint64_t mib;
};
constexpr TableSize kTableSizes[] = {
    {"tarvel", 65},    {"tarvena", 513}, {"tarvenu", 565}, {"drunel", 266},   {"drunok", 3},
    {"melskor", 141},  {"melskorin", 1029}, {"melsdra", 33}, {"druna", 257},  {"drunis", 257},
    {"borvin", 205},   {"melstane", 202}, {"melsvio", 201}, {"melsgar", 233}, {"ondrel", 69},
};

// The frame's own buffers around a run: the input's and output's, and the stream's.
constexpr std::uint64_t kRunBuffers = 4 * kMiB;

}  // namespace

std::uint64_t formatMemory(const core::Format& format, unsigned option) {
  std::uint64_t mib = 1024;  // a format not in the list: counted large
  for (const TableSize& t : kTableSizes)
    if (std::strcmp(t.name, format.name) == 0) mib = t.mib;
  if (format.hasOption) mib += std::uint64_t{16} << option;
  return mib * kMiB + kRunBuffers;
}

std::uint64_t memoryBudget() {
  // What the rest of the machine needs meanwhile: a tenth of what is available, at least 256 MiB.
  std::uint64_t available = availableMemory();
  std::uint64_t margin = available / 10 > 256 * kMiB ? available / 10 : 256 * kMiB;
  return available > margin ? available - margin : 0;
}

}  // namespace frame
