// drunis: exact streams, console output (druna's frame and usage text), damaged input, memory
// refusal and round trips.

#include <gtest/gtest.h>

#include "tests/support/families.hpp"
#include "tests/support/run.hpp"
#include "tests/support/stream_ends.hpp"

using namespace testing_support;

namespace {

TEST(Drunis, CompressesToTheKnownStreamsAndBack) {
  expectKnownStreams("drunis", {
                              {"empty", {}, "20", 0},
                              {"a", fromHex("61"), "b7 80", 0},
                              // The first update raises the one shared start cell, which then
                              // keeps predicting the wrong bit for the rest of the run.
                              {"zero", fromHex("00"), "ff ff ff f8", 0},
                              {"one", fromHex("ff"), "00 00 00 08", 0},
                              {"100 zeros", Bytes(100, 0x00), "", 15},
                          });
}

TEST(Drunis, ConsoleOutput) {
  expectUsage("drunis",
              "To compress:   druna c input output\n"
              "To decompress: druna d input output\n");
  expectBitHistoryConsole("drunis");
  expectDecompressMarksFollowTheInput("drunis");
}

TEST(Drunis, DamagedStreams) { expectDamagedStreamsEndCleanly("drunis", repositorySources()); }

TEST(Drunis, RefusesToRunWithoutItsTable) {
  SKIP_ADDRESS_LIMITS_UNDER_SANITIZER();
  expectRefusalWithoutMemory("drunis", 200u << 20);
}

TEST(Drunis, RoundTripsOfRealAndGeneratedData) { expectHistoryRoundTrips("drunis", 6); }

TEST(DrunisLong, RoundTrips) {
  if (!longTestsEnabled()) GTEST_SKIP() << "set LONG_TESTS=1";
  for (const auto& f : sampleFiles(20 << 20)) expectRoundTrip("drunis", f);
  expectRoundTripOf("drunis", largeSample(20 << 20));
}

// Every cut within the last 64 bytes and further in, and 1 to 100 bytes appended.
TEST(Drunis, CutAndExtendedFiles) { stream_ends::expectEndsChecked("drunis", stream_ends::End::Rule); }

}  // namespace
