#pragma once
// Large model tables obtained zero-filled from the system. Pages that are never touched cost
// no memory, so a small input uses only what it reaches, and nothing is ever cleared by hand.
// A table is given back to the system when the model that holds it goes, at the end of its run
// or when a failure unwinds it.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace core {

// How a run fills a table, which decides the size of its pages. Resident memory must follow the
// entries a run reaches, as small pages of a zero-filled table do, whatever the input.
enum class Fill {
  // Entries reached at scattered places (addressed by a context or a hash): small pages, so that
  // a run holds only the 4 KiB pages around the entries it reaches. A huge page would make 2 MiB
  // resident for one entry.
  Scattered,
  // Used from its start on (rows or nodes handed out in order): every page below the end of the
  // part in use has been touched, so huge pages hold no more than small pages would, but for
  // the last one, and they spare the page faults and address translation misses. The first
  // 2 MiB keep small pages, so that a short input holds only what it touches.
  InOrder,
};

// Reserves bytes of zero-filled memory filled as fill says; on failure the run ends naming the
// size and purpose.
void* zeroMemory(std::size_t bytes, const char* what, Fill fill = Fill::Scattered);
// Has the system back the bytes from p on at once, instead of by a page fault at each first touch
// (on small pages, one per 4 KiB): for a table filled in order, a chunk ahead of its use, so
// that resident memory grows by at most bytes beyond what the run reaches. Where the system
// cannot, the pages come by faults as before and the result is false.
bool prefault(void* p, std::size_t bytes);
// Gives memory from zeroMemory back.
void releaseMemory(void* p, std::size_t bytes);
// Asks for huge pages over memory from zeroMemory that a run will touch throughout.
void preferHugePages(void* p, std::size_t bytes);

// A zero-filled table of T, used as a T*. The table made by zeroTable owns its memory and hands
// it on when moved. A copy is a view of the same memory, for the copy of a model's state that a
// coding loop keeps in registers while the model itself lives on; it frees nothing.
template <class T>
class Table {
 public:
  Table() = default;
  Table(std::size_t count, const char* what, Fill fill = Fill::Scattered)
      : p_(static_cast<T*>(zeroMemory(count * sizeof(T), what, fill))), bytes_(count * sizeof(T)),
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
Table<T> zeroTable(std::size_t count, const char* what, Fill fill = Fill::Scattered) {
  return Table<T>(count, what, fill);
}

// Has the pages of a table filled in order backed ahead of the part in use, a chunk at a time
// (prefault): one call for each chunk in place of one or two faults for each page (a read of an
// untouched page maps the shared zero page, the first write then replaces it). Resident memory
// runs at most one chunk ahead of the part in use.
class FillAhead {
 public:
  static constexpr std::size_t kChunkBytes = std::size_t{1} << 16;

  FillAhead() = default;
  FillAhead(const void* table, std::size_t bytes)
      : base_(static_cast<const char*>(table)), bytes_(bytes) {}

  // The first `used` bytes of the table are in use.
  [[gnu::always_inline]] void reach(std::size_t used) {
    if (used > ready_) [[unlikely]] advance(used);
  }

 private:
  void advance(std::size_t used);
  const char* base_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t ready_ = 0;  // bytes from the start already written
};

// Rows of a table handed out in the order their contexts first occur (RowEntries entries of T
// for each of Contexts contexts), instead of a row at every context's place: the rows in use
// then lie together from the start of the pool whatever contexts the input reaches, so the pool
// is filled in order and keeps huge pages, and only the row numbers are scattered, 2 bytes per
// context up to 65,536 contexts and 4 beyond. Context 0 has row 0 from the start; any other
// context with row 0 has not occurred yet, and a fetch ahead of its row touches context 0's
// instead, which costs nothing. With PrefaultRows, the pool's pages are had from the system that
// many rows at a time as rows are handed out (see prefault), for a pool whose rows are reached
// at once by a run on any input.
template <class T, std::size_t RowEntries, std::size_t Contexts, std::size_t PrefaultRows = 0>
class RowPool {
 public:
  using Number = std::conditional_t<(Contexts <= 65536), std::uint16_t, std::uint32_t>;

  RowPool() = default;
  // Two spare row numbers, so that a 4-byte read of the last one stays within the table.
  explicit RowPool(const char* what)
      : rows_(Contexts * RowEntries, what, Fill::InOrder), rowOf_(Contexts + 2, what) {
    if constexpr (PrefaultRows != 0) prefault(rows_, kChunkBytes);
  }

  // The number of context's row, handed out now if the context is new.
  [[gnu::always_inline]] std::uint32_t number(std::uint32_t context) {
    std::uint32_t r = rowOf_[context];
    if (r == 0 && context != 0) [[unlikely]] {
      r = ++used_;
      rowOf_[context] = static_cast<Number>(r);
      if constexpr (PrefaultRows != 0)
        if (r % PrefaultRows == 0) prefault(row(r), kChunkBytes);
    }
    return r;
  }
  // For a pool of pages: the place of entry `at` of the table laid out flat (at / RowEntries is
  // the context), its row handed out now if it is new.
  [[gnu::always_inline]] std::uint32_t place(std::uint32_t at) { return place(*this, rowOf_, at); }
  // The same through numbers(), held by a loop that keeps it in a register.
  [[gnu::always_inline]] static std::uint32_t place(RowPool& pool, const Number* numbers,
                                                    std::uint32_t at) {
    static_assert((RowEntries & (RowEntries - 1)) == 0, "rows of a power of two entries");
    const std::uint32_t context = at / RowEntries;
    std::uint32_t r = numbers[context];
    if (r == 0 && context != 0) [[unlikely]] r = pool.number(context);
    return r * RowEntries + at % RowEntries;
  }
  // The number of context's row if it has occurred, else 0 (context 0's): for fetching ahead.
  [[gnu::always_inline]] std::uint32_t numberIfSeen(std::uint32_t context) const {
    return rowOf_[context];
  }
  // Whether context has occurred (context 0 always has).
  bool seen(std::uint32_t context) const { return context == 0 || rowOf_[context] != 0; }
  [[gnu::always_inline]] T* row(std::uint32_t number) const {
    return rows_ + std::size_t{number} * RowEntries;
  }
  [[gnu::always_inline]] T* take(std::uint32_t context) { return row(number(context)); }
  [[gnu::always_inline]] const T* peek(std::uint32_t context) const {
    return row(numberIfSeen(context));
  }
  // The row numbers by context, for a loop that reads many at once (it hands out none).
  const Number* numbers() const { return rowOf_; }
  // Fetches the row number of context (and of its neighbours in the same cache line).
  void prefetchRowNumber(std::uint32_t context) const { __builtin_prefetch(rowOf_ + context); }
  // The rows handed out so far, row 0 included: they lie from row(0) on.
  std::size_t rowsInUse() const { return std::size_t{used_} + 1; }

 private:
  static_assert(PrefaultRows == 0 || Contexts % PrefaultRows == 0);
  static constexpr std::size_t kChunkBytes = PrefaultRows * RowEntries * sizeof(T);
  Table<T> rows_;
  Table<Number> rowOf_;
  std::uint32_t used_ = 0;  // rows handed out after row 0
};

// Scattered probes per 4 KiB page from which a run touches every page of a table: huge pages
// then hold no more than small pages would, and spare their faults and translation misses.
inline constexpr std::uint64_t kDenseProbes = 64;

// The interface of RowPool for a table whose rows stay at their contexts' places, on small
// pages unless a run fills it: for a table small enough that looking its rows up costs more
// than huge pages save.
template <class T, std::size_t RowEntries, std::size_t Contexts>
class FixedRows {
 public:
  FixedRows() = default;
  explicit FixedRows(const char* what) : rows_(Contexts * RowEntries, what) {}

  [[gnu::always_inline]] std::uint32_t number(std::uint32_t context) { return context; }
  [[gnu::always_inline]] std::uint32_t place(std::uint32_t at) { return at; }
  [[gnu::always_inline]] T* row(std::uint32_t number) const {
    return rows_ + std::size_t{number} * RowEntries;
  }

  // Given the number of scattered probes a run makes, before it starts: huge pages for a run
  // that touches every page.
  void expectProbes(std::uint64_t probes) {
    if (probes >= kDenseProbes * (rows_.bytes() >> 12)) preferHugePages(rows_.get(), rows_.bytes());
  }

 private:
  Table<T> rows_;
};

}  // namespace core
