// melskorin: exact streams (where the byte three back changes the context), the end-rule
// verdicts, the 1 GiB table and round trips.

#include "tests/support/stream_ends.hpp"
#include <gtest/gtest.h>

#include "tests/support/families.hpp"

using namespace testing_support;

namespace {

const char* kHelloStream = "97 9A 8B 94 EF 49 D6 DE D1 11 BD C0";

TEST(Melskorin, CompressesToTheKnownStreamsAndBack) {
  expectKnownStreams("melskorin",
                     {
                         {"empty", {}, "20", 0, ""},
                         {"zero byte", fromHex("00"), "FF C0", 0, ""},
                         {"abc", fromText("abc"), "9E 9D 94 40", 0, ""},
                         {"hello world", fromText("hello world"), kHelloStream, 0, ""},
                         {"abababab", fromText("abababab"), "9E 9D 96 9F 19 0C 0B", 0, ""},
                         {"abcabcabcabc", fromText("abcabcabcabc"),
                          "9E 9D 94 A0 18 13 0A 74 5C 40", 0, ""},
                         // The two 21s follow 61 62 alike, but the bytes three back differ in
                         // their high four bits: the second one is coded in a fresh entry.
                         {"third byte back", fromHex("10 61 62 21 F0 61 62 21"),
                          "EF 9E 97 D4 A1 D4 D7 4A 40", 0, ""},
                     });
}

TEST(Melskorin, DamagedStreamsEndWithTheBadInputVerdict) {
  Bytes hello = fromHex(kHelloStream);
  expectRejected("melskorin", Bytes(hello.begin(), hello.begin() + 5), fromText("hell"));
  expectCommonFrame("melskorin");
}

TEST(Melskorin, TableThatCannotBeObtainedIsReported) {
  SKIP_ADDRESS_LIMITS_UNDER_SANITIZER();
  ScratchDir dir;
  writeFile(dir.path("in"), fromText("abc"));
  for (const char* mode : {"c", "d"}) {
    RunResult r = run("melskorin", {mode, dir.path("in"), dir.path("out")}, 512ull << 20);
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_NE(r.err.find("melskorin: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1073741824 bytes"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir.path("out"))) << mode;
  }
}

TEST(Melskorin, ShortInputsTouchLittleOfTheTable) {
  // 20,000 random bytes reach 20,000 scattered rows of the 1 GiB table. In small pages that is
  // about 80 MiB; in huge pages it would be nearly all of the table.
  ScratchDir dir;
  writeFile(dir.path("in"), randomBytes(20000, 9));
  long packing = peakKiB("melskorin", {"c", dir.path("in"), dir.path("packed")});
  long unpacking = peakKiB("melskorin", {"d", dir.path("packed"), dir.path("out")});
  EXPECT_GT(packing, 0);
  EXPECT_LT(packing, 200 * 1024);
  EXPECT_GT(unpacking, 0);
  EXPECT_LT(unpacking, 200 * 1024);
  EXPECT_EQ(readFile(dir.path("out")), readFile(dir.path("in")));
}

TEST(Melskorin, RoundTrips) {
  expectCountRoundTrips("melskorin");
  ScratchDir dir;
  writeFile(dir.path("zeros"), Bytes(70000, 0));
  expectRoundTrip("melskorin", dir.path("zeros"));
}

// Every cut within the last 64 bytes and further in, and 1 to 100 bytes appended.
TEST(Melskorin, CutAndExtendedFiles) { stream_ends::expectEndsChecked("melskorin", stream_ends::End::Rule); }

}  // namespace
