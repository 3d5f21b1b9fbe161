// melstane: exact streams, messages, round trips, damaged and oversized inputs.

#include <gtest/gtest.h>

#include "tests/support/families.hpp"
#include "tests/support/run.hpp"
#include "tests/support/stream_ends.hpp"

using namespace testing_support;

namespace {

const char* kProg = "melstane";

TEST(Melstane, CompressesToTheKnownStreamsAndBack) {
  expectKnownStreams(kProg, {
                                {"empty", {}, "00 00 00 00 20", 0, ""},
                                {"a", fromText("a"), "01 00 00 00 9e c0", 0, ""},
                                {"abcabcabc", fromText("abcabcabc"), "09 00 00 00 9e 90 4c 14 05", 0, ""},
                            });
}

TEST(Melstane, UsageText) { expectUsage(kProg, kMelskUsage); }

TEST(Melstane, RoundTripsOfRealAndGeneratedData) {
  for (const auto& f : sampleFiles(8 << 20)) expectRoundTrip(kProg, f);
  ScratchDir dir;
  // A run long enough for the flag pairs of its context (one per flag history, eight in turn)
  // to pass 65,535 and be halved; zeros are predicted from the second byte on.
  writeFile(dir.path("run"), Bytes(600000, 'x'));
  expectRoundTrip(kProg, dir.path("run"));
  writeFile(dir.path("zeros"), Bytes(100000, 0));
  expectRoundTrip(kProg, dir.path("zeros"));
  // Two letters at random: few contexts, half the predictions wrong, so the order-2 literal
  // pairs (taught three times per bit) reach the limit and are halved again and again.
  Bytes two = randomBytes(300000, 9);
  for (auto& b : two) b = (b & 1) ? 'a' : 'b';
  writeFile(dir.path("two"), two);
  expectRoundTrip(kProg, dir.path("two"));
  writeFile(dir.path("random"), randomBytes(200000, 5));
  expectRoundTrip(kProg, dir.path("random"));
}

TEST(Melstane, EverySizeOfAValidFileDecodesWithSuccess) {
  expectEverySizeDecodes(kProg, repositorySources(), 130);
  expectEverySizeDecodes(kProg, randomBytes(70, 2), 70);
}

TEST(Melstane, DamagedFilesAreRefused) {
  Bytes text = textLike(3000);
  expectCutsRefused(kProg, text);
  expectOverlongHeaderRefused(kProg, text);
  // A run decodes mostly from flags: the test also follows flag bits, not only literal bits.
  expectOverlongHeaderRefused(kProg, Bytes(5000, 'q'));
  expectTooShortRefused(kProg);
}

TEST(Melstane, InputsTooLargeAreRefused) { expectHugeInputRefused(kProg); }

TEST(Melstane, TablesThatCannotBeObtained) {
  SKIP_ADDRESS_LIMITS_UNDER_SANITIZER();
  expectRefusalWithoutMemory(kProg, std::uint64_t{48} << 20);
}

// Every cut within the last 64 bytes and further in, and 1 to 100 bytes appended.
TEST(Melstane, CutAndExtendedFiles) { stream_ends::expectEndsChecked("melstane", stream_ends::End::LengthHeader); }

}  // namespace
