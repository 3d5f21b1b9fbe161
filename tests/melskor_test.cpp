// melskor: exact streams, the end-rule verdicts and round trips.

#include "tests/support/stream_ends.hpp"
#include <gtest/gtest.h>

#include "tests/support/families.hpp"

using namespace testing_support;

namespace {

// Written as hex text because both users pass it through fromHex: the exact-stream test as a
// whole, the damage test cut short.
const char* kHelloStream = "97 9A 8B 94 EF 49 D6 DE D1 11 BD C0";

TEST(Melskor, CompressesToTheKnownStreamsAndBack) {
  expectKnownStreams("melskor",
                     {
                         {"empty", {}, "20", 0, ""},
                         {"zero byte", fromHex("00"), "FF C0", 0, ""},
                         {"abc", fromText("abc"), "9E 9D 94 40", 0, ""},
                         {"hello world", fromText("hello world"), kHelloStream, 0, ""},
                         {"abababab", fromText("abababab"), "9E 9D 96 9F 12 73 40", 0, ""},
                         {"abcabcabcabc", fromText("abcabcabcabc"), "9E 9D 94 A0 18 07 09 2D 9C", 0, ""},
                         {"third byte back", fromHex("10 61 62 21 F0 61 62 21"),
                          "EF 9E 97 D4 A1 D4 D7 3C", 0, ""},
                     });
}

TEST(Melskor, CountsAreHalvedAtTheirLimit) {
  // Eight entries see 70,000 zeros each: their zero counts pass 65,534 once and are halved.
  ScratchDir dir;
  // The count is halved from 65,535 to 32,767, and the remaining 4,465 zeros bring it to 37,232,
  // well short of a second halving.
  writeFile(dir.path("zeros"), Bytes(70000, 0));
  ASSERT_EQ(run("melskor", {"c", dir.path("zeros"), dir.path("packed")}).status, 0);
  // A round trip alone would still pass if both directions halved wrongly in the same way, so the
  // packed size is pinned too.
  EXPECT_EQ(readFile(dir.path("packed")).size(), 16u);
  expectRoundTrip("melskor", dir.path("zeros"));
}

TEST(Melskor, DamagedStreamsEndWithTheBadInputVerdict) {
  Bytes hello = fromHex(kHelloStream);
  // Five of the twelve bytes still yield four letters; expectRejected itself appends the two bytes
  // of value 5.
  expectRejected("melskor", Bytes(hello.begin(), hello.begin() + 5), fromText("hell"));
  expectCommonFrame("melskor");
}

TEST(Melskor, RoundTrips) { expectCountRoundTrips("melskor"); }

// Every cut within the last 64 bytes and further in, and 1 to 100 bytes appended.
TEST(Melskor, CutAndExtendedFiles) { stream_ends::expectEndsChecked("melskor", stream_ends::End::Rule); }

}  // namespace
