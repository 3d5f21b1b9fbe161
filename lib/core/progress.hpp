#pragma once
// Progress of a run, as marks: a mark is due when the count passes (total / 79) * marks, at most
// one per tick, so a run has about 79 of them whatever its length. What a mark shows is the
// caller's: the programs print "#" under a ruler or ">", the C API reports bytes done.

#include <cstdint>

#include "core/errors.hpp"
#include "core/files.hpp"

namespace core {

enum class ProgressStyle { Ruler, Plain };

struct ProgressHooks {
  // The run begins; total is what the marks count up to.
  void (*begin)(void* ctx, std::uint64_t total, ProgressStyle style);
  // A mark is due at count `done`; false cancels the run.
  bool (*mark)(void* ctx, std::uint64_t done, std::uint64_t total);
  void* ctx;
};

// What a codec routine gets besides its two streams.
struct Run {
  unsigned option = 0;                    // drunok's memory option
  const ProgressHooks* progress = nullptr;
  char note[480] = {};                    // why a bad-input verdict was given, "" for no reason
  std::uint64_t trailing = 0;             // bytes after the end of a valid stream, not decoded
};

struct ProgressBar {
  std::uint64_t step = 0;  // total / 79
  std::uint64_t next = 0;  // step * marks: a count above it gives the next mark
  std::uint64_t marks = 0;
  std::uint64_t total = 0;
  const ProgressHooks* hooks = nullptr;

  void begin(const Run& run, std::uint64_t count, ProgressStyle style) {
    total = count;
    step = total / 79;
    next = 0;
    marks = 0;
    hooks = run.progress;
    if (hooks != nullptr && hooks->begin != nullptr) hooks->begin(hooks->ctx, total, style);
  }

  void tick(std::uint64_t count) {
    if (count > next) [[unlikely]]
      emit();
  }

  void emit() {
    ++marks;
    if (hooks != nullptr && hooks->mark != nullptr && !hooks->mark(hooks->ctx, next, total))
      fail(Error::Cancelled, "cancelled by the progress callback");
    next = step * marks;
  }
};

// Begins a bar whose total is the length of the file being read. A file that cannot be measured
// (a pipe) takes the largest 32-bit total, which keeps the marks as sparse as for a very large
// file instead of one per byte.
inline void beginForFile(ProgressBar& bar, const Run& run, InputFile& in, ProgressStyle style) {
  std::int64_t total = in.fileSize();
  bar.begin(run, total < 0 ? 0xffffffffu : static_cast<std::uint64_t>(total), style);
}

}  // namespace core
