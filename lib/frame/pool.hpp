#pragma once
// Worker threads for the blocks of frames, with a budget of memory. Tasks run in the order they
// are given, each on the first free worker. Memory is taken from the budget by whoever is about
// to hold it (a block read in, a format's tables) and given back when it is let go; a taker
// waits until its bytes fit, or until nothing else is held, so that one piece larger than the
// whole budget still goes through alone. A pool belongs to its caller: nothing is shared between
// pools, and several frames (several files) may use one pool at once.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/codec.hpp"

namespace frame {

class Pool {
 public:
  // threads workers (at least one); memory is the budget in bytes.
  Pool(unsigned threads, std::uint64_t memory);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Runs what was given to its end, then stops the workers.
  ~Pool();

  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }
  std::uint64_t budget() const { return budget_; }

  // Runs task on a worker; the future gives what it threw.
  std::future<void> run(std::function<void()> task);
  // Runs fn on the calling thread while it holds one of the workers, so that the work at once
  // never passes the pool's thread count.
  void runHere(const std::function<void()>& fn);

  // Takes bytes of the budget, waiting until they fit or nothing else is held.
  void take(std::uint64_t bytes);
  // Takes them only if they fit now (or nothing else is held).
  bool tryTake(std::uint64_t bytes);
  void give(std::uint64_t bytes);

 private:
  void work();
  bool fits(std::uint64_t bytes) const { return held_ == 0 || held_ + bytes <= budget_; }

  std::mutex mutex_;
  std::condition_variable tasksReady_;
  std::condition_variable memoryFreed_;
  std::deque<std::packaged_task<void()>> tasks_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
  const std::uint64_t budget_;
  std::uint64_t held_ = 0;
};

// Bytes of the budget taken for as long as the object lives.
class Held {
 public:
  Held() = default;
  Held(Pool& pool, std::uint64_t bytes) : pool_(&pool), bytes_(bytes) { pool.take(bytes); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&& o) noexcept : pool_(o.pool_), bytes_(o.bytes_) { o.pool_ = nullptr; }
  Held& operator=(Held&& o) noexcept {
    if (this != &o) {
      release();
      pool_ = o.pool_;
      bytes_ = o.bytes_;
      o.pool_ = nullptr;
    }
    return *this;
  }
  ~Held() { release(); }
  // Bytes already taken from pool, given back when the object goes.
  static Held adopt(Pool& pool, std::uint64_t bytes) {
    Held h;
    h.pool_ = &pool;
    h.bytes_ = bytes;
    return h;
  }
  void release() {
    if (pool_ != nullptr) pool_->give(bytes_);
    pool_ = nullptr;
  }

 private:
  Pool* pool_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// ---- How much may run at once ----------------------------------------------------------

// The bytes of memory the system can give without swapping (MemAvailable of /proc/meminfo),
// 0 when it does not say.
std::uint64_t availableMemory();
// The processors this process may run on.
unsigned availableProcessors();

// The memory that the run of a format holds besides its blocks: the tables it reserves (all of
// them are counted, since a run may touch any part) and its buffers.
std::uint64_t formatMemory(const core::Format& format, unsigned option);

// The budget of a pool on this machine: what is available, less a margin for everything else.
std::uint64_t memoryBudget();

}  // namespace frame
