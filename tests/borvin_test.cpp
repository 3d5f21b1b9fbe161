// borvin: exact streams, console output, damaged input, memory refusal and round trips, one of
// them past the node budget.

#include <gtest/gtest.h>

#include "tests/support/families.hpp"
#include "tests/support/run.hpp"
#include "tests/support/stream_ends.hpp"

using namespace testing_support;

namespace {

TEST(Borvin, CompressesToTheKnownStreamsAndBack) {
  expectKnownStreams("borvin", {
                              {"empty", {}, "20", 0},
                              {"a", fromHex("61"), "a4 80", 0},
                              {"zero", fromHex("00"), "eb", 0},
                              {"100 zeros", Bytes(100, 0x00), "", 3},
                          });
}

TEST(Borvin, ConsoleOutput) {
  expectUsage("borvin", kMelskUsage);
  expectBitHistoryConsole("borvin");
  expectDecompressMarksFollowTheInput("borvin");
}

TEST(Borvin, DamagedStreams) { expectDamagedStreamsEndCleanly("borvin", repositorySources()); }

TEST(Borvin, RefusesToRunWithoutItsNodeMemory) {
  SKIP_ADDRESS_LIMITS_UNDER_SANITIZER();
  expectRefusalWithoutMemory("borvin", 100u << 20);
}

TEST(Borvin, RoundTripsOfRealAndGeneratedData) {
  for (const auto& f : sampleFiles(80000)) expectRoundTrip("borvin", f);
  ScratchDir dir;
  // Random bits give no run stops: about one node per coded bit, so 1.8 MB spend the budget of
  // 13,421,771 nodes and the last 120 KB are coded with the fixed tree.
  writeFile(dir.path("random"), randomBytes(1800000, 7));
  expectRoundTrip("borvin", dir.path("random"));
}

TEST(BorvinLong, RoundTrips) {
  if (!longTestsEnabled()) GTEST_SKIP() << "set LONG_TESTS=1";
  for (const auto& f : sampleFiles(20 << 20)) expectRoundTrip("borvin", f);
  expectRoundTripOf("borvin", largeSample(20 << 20));
}

// Every cut within the last 64 bytes and further in, and 1 to 100 bytes appended.
TEST(Borvin, CutAndExtendedFiles) { stream_ends::expectEndsChecked("borvin", stream_ends::End::Rule); }

}  // namespace
