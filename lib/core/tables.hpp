#pragma once
// Large model tables obtained zero-filled from the system. Pages that are never touched cost
// no memory, so a small input uses only what it reaches, and nothing is ever cleared by hand.
// A table is given back to the system when the model that holds it goes, at the end of its run
// or when a failure unwinds it.

#include <cstddef>
#include <cstdint>

namespace core {

// Tables at least this large are backed by huge pages where the system offers them.
inline constexpr std::size_t kHugePageThreshold = std::size_t{32} << 20;

// Reserves bytes of zero-filled memory; on failure the run ends naming the size and purpose.
void* zeroMemory(std::size_t bytes, const char* what);
// Gives memory from zeroMemory back.
void releaseMemory(void* p, std::size_t bytes);

// Huge pages spare the address translation misses of a table probed at random, but each is
// backed as a whole: a short input that touches a few thousand scattered entries would fill all
// of a 2 GiB table. They pay once the probes reach the number of 4 KiB pages, when most small
// pages would be touched too; below that the table keeps small pages. For a table from
// zeroMemory, given the number of scattered probes a run expects.
void choosePageSize(void* table, std::size_t bytes, std::uint64_t probes);

// A zero-filled table of T, used as a T*. The table made by zeroTable owns its memory and hands
// it on when moved. A copy is a view of the same memory, for the copy of a model's state that a
// coding loop keeps in registers while the model itself lives on; it frees nothing.
template <class T>
class Table {
 public:
  Table() = default;
  Table(std::size_t count, const char* what)
      : p_(static_cast<T*>(zeroMemory(count * sizeof(T), what))), bytes_(count * sizeof(T)),
        owner_(true) {}
  // A view of memory that someone else owns (a test's small table, say).
  Table(T* borrowed) : p_(borrowed) {}
  Table(const Table& o) : p_(o.p_), bytes_(o.bytes_), owner_(false) {}
  Table(Table&& o) noexcept : p_(o.p_), bytes_(o.bytes_), owner_(o.owner_) { o.owner_ = false; }
  Table& operator=(const Table& o) {
    if (this != &o) {
      release();
      p_ = o.p_;
      bytes_ = o.bytes_;
      owner_ = false;
    }
    return *this;
  }
  Table& operator=(Table&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      bytes_ = o.bytes_;
      owner_ = o.owner_;
      o.owner_ = false;
    }
    return *this;
  }
  ~Table() { release(); }

  // Only a named table gives its pointer: a temporary's memory would be gone at once.
  operator T*() const& { return p_; }
  operator T*() const&& = delete;
  T* get() const { return p_; }
  std::size_t bytes() const { return bytes_; }

 private:
  void release() {
    if (owner_) releaseMemory(p_, bytes_);
    owner_ = false;
  }
  T* p_ = nullptr;
  std::size_t bytes_ = 0;
  bool owner_ = false;
};

template <class T>
Table<T> zeroTable(std::size_t count, const char* what) {
  return Table<T>(count, what);
}

}  // namespace core
