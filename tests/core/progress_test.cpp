#include "core/progress.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The marks a run reports, as the programs print them: the ruler at the start of a ruler-style
// run, then one mark character per mark.
struct Printed {
  std::string text;
  char mark = '>';
  core::ProgressHooks hooks{
      [](void* ctx, std::uint64_t, core::ProgressStyle style) {
        auto* p = static_cast<Printed*>(ctx);
        p->mark = style == core::ProgressStyle::Ruler ? '#' : '>';
        if (style == core::ProgressStyle::Ruler) p->text += "0" + std::string(76, '_') + "100";
      },
      [](void* ctx, std::uint64_t, std::uint64_t) {
        auto* p = static_cast<Printed*>(ctx);
        p->text += p->mark;
        return true;
      },
      this};
  core::Run run;
  Printed() { run.progress = &hooks; }
};

// Marks printed when counts 1..n are ticked against the given total.
std::size_t marksFor(std::uint64_t total, std::uint64_t n, core::ProgressStyle style) {
  Printed out;
  core::ProgressBar bar;
  bar.begin(out.run, total, style);
  for (std::uint64_t i = 1; i <= n; ++i) bar.tick(i);
  std::string printed = out.text;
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
  Printed out;
  core::ProgressBar bar;
  bar.begin(out.run, 10, core::ProgressStyle::Ruler);
  bar.tick(1);
  std::string printed = out.text;
  EXPECT_EQ(printed, "0" + std::string(76, '_') + "100#");
}

TEST(ProgressBar, TotalsBeyondFourGigabytesDoNotWrap) {
  Printed out;
  core::ProgressBar bar;
  const std::uint64_t total = std::uint64_t{5} << 32;
  bar.begin(out.run, total, core::ProgressStyle::Plain);
  bar.tick(1);
  bar.tick(total / 79);  // not past the first step yet
  bar.tick(total / 79 + 1);
  EXPECT_EQ(out.text, ">>");
}

}  // namespace
