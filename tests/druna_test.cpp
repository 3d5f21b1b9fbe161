// druna: exact streams, console output, damaged input, memory refusal and round trips.

#include <gtest/gtest.h>

#include "tests/druna/frame_checks.hpp"
#include "tests/support/run.hpp"
#include "tests/support/stream_ends.hpp"

using namespace testing_support;
using namespace frame_checks;

namespace {

const char kDrunaUsage[] =
    "To compress:   druna c input output\n"
    "To decompress: druna d input output\n";

TEST(Druna, CompressesToTheKnownStreamsAndBack) {
  expectStreams("druna", {
                             {"empty", {}, "20", 0},
                             {"a", fromHex("61"), "8f 60", 0},
                             {"100 zeros", Bytes(100, 0x00), nullptr, 2},
                             {"100 ones", Bytes(100, 0xff), nullptr, 6},
                         });
}

TEST(Druna, ConsoleOutput) {
  expectUsage("druna", kDrunaUsage);
  expectConsole("druna");
  expectDecompressMarksFollowTheInput("druna");
}

TEST(Druna, DamagedStreams) { expectDamagedStreamsEndCleanly("druna", "/usr/include/stdlib.h"); }

TEST(Druna, RefusesToRunWithoutItsTable) { expectRefusalWithoutMemory("druna", 200u << 20); }

TEST(Druna, RoundTripsOfRealAndGeneratedData) { expectHistoryRoundTrips("druna", 5); }

TEST(Druna, LongRoundTrips) {
  if (!longTestsEnabled()) GTEST_SKIP() << "set LONG_TESTS=1";
  for (const auto& f : machineFiles(20 << 20)) expectRoundTrip("druna", f);
}

// Every cut within the last 64 bytes and further in, and 1 to 100 bytes appended.
TEST(Druna, CutAndExtendedFiles) { stream_ends::expectEndsChecked("druna", stream_ends::End::Rule); }

}  // namespace
