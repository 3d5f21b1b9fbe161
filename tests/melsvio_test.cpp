// melsvio: exact streams, coding steps, messages, round trips across blocks, damaged inputs.

#include <gtest/gtest.h>

#include "tests/support/families.hpp"
#include "tests/support/run.hpp"
#include "tests/support/stream_ends.hpp"

using namespace testing_support;

namespace {

const char* kProg = "melsvio";

TEST(Melsvio, CompressesToTheKnownStreamsAndBack) {
  expectKnownStreams(kProg, {
                                {"empty", {}, "00 00 00 00 20", 0, ""},
                                {"a", fromText("a"), "01 00 00 00 9e c0", 0, ""},
                                {"abcabcabc", fromText("abcabcabc"), "09 00 00 00 9e 90 4b e9 60", 0, ">>>>"},
                            });
}

TEST(Melsvio, OneMarkPerCodingStep) {
  expectSteps(kProg, {
                         {"three bytes", fromText("abc"), 0},
                         // Literals at 3 to 6 (no candidate), then one match of the rest.
                         {"abcdabcdabcd", fromText("abcdabcdabcd"), 5},
                         // The match at 12 covers all 5 matching bytes, then one literal.
                         {"match of 5", fromText("abcdefgh.abcdefgh!"), 11},
                         // A literal at 3, then a match of 16 bytes copied from one byte back.
                         {"twenty equal bytes", Bytes(20, 'x'), 2},
                         // The candidate at 6 matches one byte only: flag, literal, next step.
                         {"abcXabcY", fromText("abcXabcYZ"), 6},
                     });
}

TEST(Melsvio, UsageText) { expectUsage(kProg, kMelskUsage); }

TEST(Melsvio, RoundTripsOfRealAndGeneratedData) { expectMatchRoundTrips(kProg); }

TEST(Melsvio, BlockBoundaries) { expectBlockBoundaryRoundTrips(kProg); }

TEST(MelsvioLong, LargeFilesAcrossBlocks) {
  if (!longTestsEnabled()) GTEST_SKIP() << "set LONG_TESTS=1";
  expectLargeRoundTrips(kProg);
}

TEST(Melsvio, EverySizeOfAValidFileDecodesWithSuccess) {
  expectEverySizeDecodes(kProg, repositorySources(), 100);
  expectEverySizeDecodes(kProg, Bytes(40, 0), 40);
}

TEST(Melsvio, DamagedFilesAreRefused) {
  Bytes text = textLike(3000);
  expectCutsRefused(kProg, text);
  expectOverlongHeaderRefused(kProg, text);
  expectTooShortRefused(kProg);
  expectMatchPastBlockEndRefused(kProg);
}

TEST(Melsvio, InputsTooLargeAreRefused) { expectHugeInputRefused(kProg); }

TEST(Melsvio, TablesThatCannotBeObtained) {
  SKIP_ADDRESS_LIMITS_UNDER_SANITIZER();
  expectRefusalWithoutMemory(kProg, std::uint64_t{48} << 20);
}

// Every cut within the last 64 bytes and further in, and 1 to 100 bytes appended.
TEST(Melsvio, CutAndExtendedFiles) { stream_ends::expectEndsChecked("melsvio", stream_ends::End::LengthHeader); }

}  // namespace
