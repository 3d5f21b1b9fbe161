// tarvenu: exact streams, usage text, silent runs, round trips and streams it did not write.

#include <gtest/gtest.h>

#include "tests/support/families.hpp"
#include "tests/tarvenu/plain_model.hpp"

using namespace testing_support;

namespace {

TEST(Tarvenu, CompressesToTheKnownStreamsAndBack) {
  expectKnownStreams("tarvenu", {
      {"empty", {}, "7f"},
      {"a", fromHex("61"), "cf"},
      {"ab", fromHex("61 62"), "cf 5a 61"},
      {"aaaa", fromHex("61 61 61 61"), "cf 5d c0 69"},
  });
}

// The stream of the plain model (tests/tarvenu/plain_model.hpp; its own test rebuilds it), kept
// to catch any change of output by the faster one.
TEST(Tarvenu, MixedDataGivesTheKnownStream) {
  ScratchDir dir;
  writeFile(dir.path("in"), mixedTestData());
  ASSERT_EQ(run("tarvenu", {"c", dir.path("in"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  EXPECT_EQ(packed.size(), tarvenu_testing::kMixedStreamSize);
  EXPECT_EQ(fnv1a(packed), tarvenu_testing::kMixedStreamHash);
  expectRoundTrip("tarvenu", dir.path("in"));
}

TEST(Tarvenu, UsageTextAndNoProgressMarks) {
  RunResult u = run("tarvenu", {"c", "in"});
  EXPECT_EQ(u.status, 1);
  EXPECT_EQ(u.out, "To compress:   tarvo c input output\nTo decompress: tarvo d input output\n");

  ScratchDir dir;
  writeFile(dir.path("in"), Bytes(500, 'x'));
  RunResult c = run("tarvenu", {"c", dir.path("in"), dir.path("packed")});
  const std::size_t packed = readFile(dir.path("packed")).size();
  EXPECT_EQ(withoutSeconds(c.out), reportLine(dir.path("in"), 500, dir.path("packed"), packed));
  RunResult d = run("tarvenu", {"d", dir.path("packed"), dir.path("out")});
  EXPECT_EQ(withoutSeconds(d.out), reportLine(dir.path("packed"), packed, dir.path("out"), 500));
}

TEST(Tarvenu, RoundTripOfABinaryThatRecyclesSlots) {
  // 6 MiB of binary-like data request more than 512,000 slots (see the model's tests), so slots
  // are taken again while contexts still point to them.
  expectRoundTripOf("tarvenu", binaryLike(6 << 20, 9));
}

TEST(Tarvenu, RoundTripsOfRealAndGeneratedData) {
  for (const auto& f : sampleFiles(4 << 20)) expectRoundTrip("tarvenu", f);
  ScratchDir dir;
  // 70,000 equal bytes: the counts along their path wrap past 65,535.
  writeFile(dir.path("run"), Bytes(70000, 'a'));
  expectRoundTrip("tarvenu", dir.path("run"));
  writeFile(dir.path("random"), randomBytes(300000, 9));
  expectRoundTrip("tarvenu", dir.path("random"));
}

TEST(Tarvenu, CutDamagedAndForeignStreams) {
  expectCutDamagedAndForeignStreams("tarvenu", numberedLines(200000, "entry ", 53, 2000, ": value\n"));
}

}  // namespace
