#pragma once
// Progress marks on standard output: ruler style ("#" under an 80-column ruler) or plain (">").
// A mark is printed when the count passes (total / 79) * marks, at most one per tick.

#include <cstdint>
#include <cstdio>

#include "core/errors.hpp"
#include "core/files.hpp"

namespace core {

enum class ProgressStyle { Ruler, Plain };

struct ProgressBar {
  std::uint64_t step = 0;  // total / 79
  std::uint64_t next = 0;  // step * marks: a count above it prints the next mark
  std::uint64_t marks = 0;
  char mark = '>';

  void begin(std::uint64_t total, ProgressStyle style) {
    step = total / 79;
    next = 0;
    marks = 0;
    mark = style == ProgressStyle::Ruler ? '#' : '>';
    if (style == ProgressStyle::Ruler) {
      std::fputs("0____________________________________________________________________________100",
                 stdout);
      std::fflush(stdout);
      setOutputLineOpen(true);
    }
  }

  void tick(std::uint64_t count) {
    if (count > next) [[unlikely]]
      emit();
  }

  void emit() {
    std::putchar(mark);
    std::fflush(stdout);
    setOutputLineOpen(true);
    ++marks;
    next = step * marks;
  }
};

// Begins a bar whose total is the length of the file being read. A file that cannot be measured
// (a pipe) takes the largest 32-bit total, which keeps the marks as sparse as for a very large
// file instead of one per byte.
inline void beginForFile(ProgressBar& bar, InputFile& in, ProgressStyle style) {
  std::int64_t total = in.fileSize();
  bar.begin(total < 0 ? 0xffffffffu : static_cast<std::uint64_t>(total), style);
}

}  // namespace core
