// melsgar: exact streams, coding steps on the coarse length scale, messages, round trips across blocks, damaged inputs.

#include <gtest/gtest.h>

#include "tests/support/families.hpp"
#include "tests/support/run.hpp"
#include "tests/support/stream_ends.hpp"

using namespace testing_support;

namespace {

const char* kProg = "melsgar";

TEST(Melsgar, CompressesToTheKnownStreamsAndBack) {
  expectKnownStreams(kProg, {
                                {"empty", {}, "00 00 00 00 20", 0, ""},
                                {"a", fromText("a"), "01 00 00 00 9e c0", 0, ""},
                                {"abcabcabc", fromText("abcabcabc"), "09 00 00 00 9e 90 4b e8 7e 80", 0, ">>>>>"},
                            });
}

TEST(Melsgar, OneMarkPerCodingStep) {
  // "abc" + x + "." + "abc" + x + "!": the step after the second "abc" finds a match of
  // exactly the length of x.
  auto matchOf = [](const char* x) {
    return fromText(std::string("abc") + x + ".abc" + x + "!");
  };
  expectSteps(kProg, {
                         {"three bytes", fromText("abc"), 0},
                         // Literals at 3 to 6; the match of 5 bytes at 7 covers 2, then a
                         // match of 3 covers 2 and the last byte is a literal.
                         {"abcdabcdabcd", fromText("abcdabcdabcd"), 7},
                         // A literal at 3, then 16 equal bytes covered as 12, 2 and 2.
                         {"twenty equal bytes", Bytes(20, 'x'), 4},
                         // Matches of 2, 6, 12 and 20 bytes are covered whole, one of 5 as 2.
                         {"match of 2", matchOf("de"), 8},
                         {"match of 5", matchOf("defgh"), 13},
                         {"match of 6", matchOf("defghi"), 12},
                         {"match of 12", matchOf("defghijklmno"), 18},
                         {"match of 20", matchOf("defghijklmnopqrstuvw"), 26},
                         // The candidate at 6 matches one byte only: flag, literal, next step.
                         {"abcXabcY", fromText("abcXabcYZ"), 6},
                     });
}

TEST(Melsgar, UsageText) { expectUsage(kProg, kMelskUsage); }

TEST(Melsgar, RoundTripsOfRealAndGeneratedData) { expectMatchRoundTrips(kProg); }

TEST(Melsgar, BlockBoundaries) { expectBlockBoundaryRoundTrips(kProg); }

TEST(MelsgarLong, LargeFilesAcrossBlocks) {
  if (!longTestsEnabled()) GTEST_SKIP() << "set LONG_TESTS=1";
  expectLargeRoundTrips(kProg);
}

TEST(Melsgar, EverySizeOfAValidFileDecodesWithSuccess) {
  expectEverySizeDecodes(kProg, repositorySources(), 100);
  expectEverySizeDecodes(kProg, Bytes(40, 0), 40);
}

TEST(Melsgar, DamagedFilesAreRefused) {
  Bytes text = textLike(3000);
  expectCutsRefused(kProg, text);
  expectOverlongHeaderRefused(kProg, text);
  expectTooShortRefused(kProg);
  expectMatchPastBlockEndRefused(kProg);
}

TEST(Melsgar, InputsTooLargeAreRefused) { expectHugeInputRefused(kProg); }

TEST(Melsgar, TablesThatCannotBeObtained) {
  SKIP_ADDRESS_LIMITS_UNDER_SANITIZER();
  expectRefusalWithoutMemory(kProg, std::uint64_t{48} << 20);
}

// Every cut within the last 64 bytes and further in, and 1 to 100 bytes appended.
TEST(Melsgar, CutAndExtendedFiles) { stream_ends::expectEndsChecked("melsgar", stream_ends::End::LengthHeader); }

}  // namespace
