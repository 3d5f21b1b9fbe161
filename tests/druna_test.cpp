// druna: exact streams, console output, damaged input, memory refusal and round trips.

#include <gtest/gtest.h>

#include "tests/support/families.hpp"
#include "tests/support/run.hpp"
#include "tests/support/stream_ends.hpp"

using namespace testing_support;

namespace {

// Compared with the whole console output, so every space and line break counts.
const char kDrunaUsage[] =
    "To compress:   druna c input output\n"
    "To decompress: druna d input output\n";

TEST(Druna, CompressesToTheKnownStreamsAndBack) {
  // Zeros keep the history at 0, so its counts grow from the first bit. Ones shift into the 27-bit
  // history from the top and pass 27 unseen histories, each predicted at 2048 of 4096 and costing
  // one bit, before the all-one history repeats: hence 6 bytes against 2.
  expectKnownStreams("druna", {
                             {"empty", {}, "20", 0},
                             {"a", fromHex("61"), "8f 60", 0},
                             {"100 zeros", Bytes(100, 0x00), "", 2},
                             {"100 ones", Bytes(100, 0xff), "", 6},
                         });
}

TEST(Druna, ConsoleOutput) {
  expectUsage("druna", kDrunaUsage);
  expectBitHistoryConsole("druna");
  expectDecompressMarksFollowTheInput("druna");
}

TEST(Druna, DamagedStreams) { expectDamagedStreamsEndCleanly("druna", repositorySources()); }

TEST(Druna, RefusesToRunWithoutItsTable) {
  SKIP_ADDRESS_LIMITS_UNDER_SANITIZER();
  // The limit must stay below the table's size: two one-byte counts for each of 2^27 histories
  // take 256 MiB, over the 200 MiB allowed here.
  expectRefusalWithoutMemory("druna", 200u << 20);
}

TEST(Druna, RoundTripsOfRealAndGeneratedData) { expectHistoryRoundTrips("druna", 5); }

TEST(DrunaLong, RoundTrips) {
  if (!longTestsEnabled()) GTEST_SKIP() << "set LONG_TESTS=1";
  for (const auto& f : sampleFiles(20 << 20)) expectRoundTrip("druna", f);
  expectRoundTripOf("druna", largeSample(20 << 20));
}

// Every cut within the last 64 bytes and further in, and 1 to 100 bytes appended.
TEST(Druna, CutAndExtendedFiles) { stream_ends::expectEndsChecked("druna", stream_ends::End::Rule); }

}  // namespace
