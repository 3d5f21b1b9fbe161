// The pool of the frame's blocks: its memory budget, its count of workers, and the memory it
// counts for each format against what a run of the format reserves.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "core/codec.hpp"
#include "frame/pool.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

// Takers hold memory at once only within the budget; a piece larger than the whole budget
// goes through alone.
TEST(Pool, MemoryIsHeldWithinTheBudget) {
  frame::Pool pool(4, 100);
  std::atomic<int> held{0}, most{0};
  std::vector<std::future<void>> done;
  auto task = [&](int bytes) {
    return [&, bytes] {
      frame::Held h(pool, static_cast<std::uint64_t>(bytes));
      int now = held += bytes;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      held -= bytes;
    };
  };
  for (int i = 0; i < 12; ++i) done.push_back(pool.run(task(30)));
  for (auto& d : done) d.get();
  EXPECT_LE(most, 90);
  EXPECT_GE(most, 30);
  most = 0;
  done.clear();
  for (int bytes : {30, 250, 30}) done.push_back(pool.run(task(bytes)));
  for (auto& d : done) d.get();
  EXPECT_EQ(most, 250);
  EXPECT_TRUE(pool.tryTake(100));
  EXPECT_FALSE(pool.tryTake(1));
  pool.give(100);
}

// Work on the calling thread holds one of the workers: with one worker, it waits for the task
// before it and holds back the task after it.
TEST(Pool, WorkOnTheCallingThreadHoldsAWorker) {
  frame::Pool pool(1, 0);
  std::vector<int> order;
  std::mutex m;
  auto note = [&](int i) {
    std::lock_guard<std::mutex> lock(m);
    order.push_back(i);
  };
  std::future<void> first = pool.run([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    note(1);
  });
  std::future<void> third;
  pool.runHere([&] {
    note(2);
    third = pool.run([&] { note(3); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    note(4);
  });
  first.get();
  third.get();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
  // What the work throws comes back to the caller.
  EXPECT_THROW(pool.runHere([] { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_THROW(pool.run([] { throw std::runtime_error("y"); }).get(), std::runtime_error);
}

std::uint64_t vmPeak() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmPeak: %llu kB", &kib) == 1) break;
  std::fclose(f);
  return static_cast<std::uint64_t>(kib) << 10;
}

int collect(void* ctx, const std::uint8_t* buf, std::size_t n) {
  static_cast<Bytes*>(ctx)->insert(static_cast<Bytes*>(ctx)->end(), buf, buf + n);
  return 0;
}

// The address space that compressing and then decoding a small input takes, in a child of its
// own (the peak of a process only grows).
std::uint64_t reserved(const core::Format& f, unsigned option, const Bytes& data) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::uint64_t before = vmPeak();
    Bytes packed, restored;
    {
      core::InputFile in;
      in.openMemory(data.data(), data.size(), "in");
      core::OutputFile out;
      out.openHook({collect, &packed}, "packed");
      core::Run run;
      run.option = option;
      f.compress(in, out, run);
      out.close();
    }
    {
      core::InputFile in;
      in.openMemory(packed.data(), packed.size(), "packed");
      core::OutputFile out;
      out.openHook({collect, &restored}, "restored");
      core::Run run;
      f.decompress(in, out, run);
      out.close();
    }
    std::uint64_t grown = restored == data ? vmPeak() - before : 0;
    _exit(write(fds[1], &grown, sizeof grown) == sizeof grown ? 0 : 1);
  }
  close(fds[1]);
  std::uint64_t grown = 0;
  if (read(fds[0], &grown, sizeof grown) != sizeof grown) grown = 0;
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  return grown;
}

// The pool counts for each format what a run of it reserves, within a few MiB: enough that
// workers never take more than the budget, not so much that they wait for nothing.
TEST(Pool, FormatMemoryIsWhatARunReserves) {
  const Bytes data = wordText(50000, 3);
  constexpr std::uint64_t kMiB = 1 << 20;
  for (const core::Format& f : core::kFormats) {
    for (unsigned option : f.hasOption ? std::vector<unsigned>{0, 3} : std::vector<unsigned>{0}) {
      SCOPED_TRACE(std::string(f.name) + " option " + std::to_string(option));
      const std::uint64_t counted = frame::formatMemory(f, option), grown = reserved(f, option, data);
      ASSERT_GT(grown, 0u) << "the round trip failed";
      EXPECT_LE(grown, counted) << grown / kMiB << " MiB reserved";
      EXPECT_GE(grown + 8 * kMiB, counted) << grown / kMiB << " MiB reserved";
    }
  }
}

}  // namespace
