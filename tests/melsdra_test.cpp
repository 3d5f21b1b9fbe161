// melsdra: exact streams (stretches of 24 decisions and the uncounted 25th), the end-rule
// verdicts and round trips.

#include "tests/support/stream_ends.hpp"
#include <gtest/gtest.h>

#include "tests/support/families.hpp"

using namespace testing_support;

namespace {

const char* kHelloStream = "97 9A 8B 79 F5 CE F0 A0 7E 55 E0";

TEST(Melsdra, CompressesToTheKnownStreamsAndBack) {
  expectKnownStreams("melsdra",
                     {
                         {"empty", {}, "20", 0, ""},
                         {"zero byte", fromHex("00"), "FF C0", 0, ""},
                         // The closing decision is predicted from the entry of the file's first.
                         {"abc", fromText("abc"), "9E 9D 94 20", 0, ""},
                         {"hello world", fromText("hello world"), kHelloStream, 0, ""},
                         {"abcabcabcabc", fromText("abcabcabcabc"), "9E 9D 94 99 74 57 EF D0", 0, ""},
                         // After 24 zeros the 25th decision is coded with 2048.
                         {"00 00 00 01", fromHex("00 00 00 01"), "FF FF FF F5", 0, ""},
                         {"ten zeros", Bytes(10, 0), "FF FF FF FF FF FF F7", 0, ""},
                     });
}

TEST(Melsdra, DamagedStreamsEndWithTheBadInputVerdict) {
  Bytes hello = fromHex(kHelloStream);
  expectRejected("melsdra", Bytes(hello.begin(), hello.begin() + 8), fromText("hello w"));
  expectCommonFrame("melsdra");
}

TEST(Melsdra, RoundTrips) {
  expectCountRoundTrips("melsdra");
  // Three zero bytes end on the state after 24 zeros, which has no entry: the closing decision
  // is predicted with 2048 there, and the decoder passes through it once more.
  ScratchDir dir;
  writeFile(dir.path("zeros"), Bytes(3, 0));
  expectRoundTrip("melsdra", dir.path("zeros"));
}

// Every cut within the last 64 bytes and further in, and 1 to 100 bytes appended.
TEST(Melsdra, CutAndExtendedFiles) { stream_ends::expectEndsChecked("melsdra", stream_ends::End::Rule); }

}  // namespace
