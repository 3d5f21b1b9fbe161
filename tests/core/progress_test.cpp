/*
 * Checks the progress bar by what it prints: stdout is captured, the bar is begun with a total and
 * ticked with rising counts, and the output is compared or its marks counted.
 */
#include "core/progress.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Marks printed when counts 1..n are ticked against the given total.
std::size_t marksFor(std::uint64_t total, std::uint64_t n, core::ProgressStyle style) {
  testing::internal::CaptureStdout();
  core::ProgressBar bar;
  bar.begin(total, style);
  for (std::uint64_t i = 1; i <= n; ++i) bar.tick(i);
  std::string printed = testing::internal::GetCapturedStdout();
  const char mark = style == core::ProgressStyle::Ruler ? '#' : '>';
  std::size_t count = 0;
  for (char c : printed)
    if (c == mark) ++count;
  return count;
}

TEST(ProgressBar, MarksFollowTheTickRule) {
  // A mark falls on count 1 and then once per total / 79 counts: 1000 gives steps of 12, so marks
  // at 1, 13, ... 997, which is 84.
  struct Case {
    std::uint64_t total, marks;
  } cases[] = {{790, 79}, {800, 80}, {1000, 84}, {50, 50}, {0, 0}};
  for (auto c : cases)
    EXPECT_EQ(marksFor(c.total, c.total, core::ProgressStyle::Plain), c.marks) << c.total;
}

TEST(ProgressBar, RulerIsEightyCharactersWithoutLineEnd) {
  testing::internal::CaptureStdout();
  core::ProgressBar bar;
  bar.begin(10, core::ProgressStyle::Ruler);
  bar.tick(1);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "0" + std::string(76, '_') + "100#");
}

TEST(ProgressBar, TotalsBeyondFourGigabytesDoNotWrap) {
  core::ProgressBar bar;
  testing::internal::CaptureStdout();
  // The low 32 bits of this total are all zero, so a step computed in 32 bits would be lost.
  const std::uint64_t total = std::uint64_t{5} << 32;
  bar.begin(total, core::ProgressStyle::Plain);
  bar.tick(1);
  bar.tick(total / 79);  // not past the first step yet
  bar.tick(total / 79 + 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ">>");
}

}  // namespace
