// tarvena: exact streams, usage text, progress marks, round trips and streams it did not write.

#include <gtest/gtest.h>

#include "tests/support/families.hpp"
#include "tests/tarvena/plain_model.hpp"

using namespace testing_support;

namespace {

const std::string kRuler = "0" + std::string(76, '_') + "100";

TEST(Tarvena, CompressesToTheKnownStreamsAndBack) {
  expectKnownStreams("tarvena", {
      {"empty", {}, "7f"},
      {"a", fromHex("61"), "cf"},
      {"ab", fromHex("61 62"), "cf 67 4f"},
      {"aaaa", fromHex("61 61 61 61"), "cf 67 a3 d4 15"},
  });
}

// The stream of the plain model (tests/tarvena/plain_model.hpp; its own test rebuilds it), kept
// to catch any change of output by the faster one.
TEST(Tarvena, MixedDataGivesTheKnownStream) {
  ScratchDir dir;
  writeFile(dir.path("in"), mixedTestData());
  ASSERT_EQ(run("tarvena", {"c", dir.path("in"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  EXPECT_EQ(packed.size(), tarvena_testing::kMixedStreamSize);
  EXPECT_EQ(fnv1a(packed), tarvena_testing::kMixedStreamHash);
  expectRoundTrip("tarvena", dir.path("in"));
}

TEST(Tarvena, UsageTextIsFourPaddedPiecesAndTheCommandLines) {
  RunResult r = run("tarvena", {"x", "in", "out"});
  EXPECT_EQ(r.status, 1);
  const std::string commands =
      "To compress:   tarvo c input output\nTo decompress: tarvo d input output\n";
  ASSERT_EQ(r.out.size(), 82u + 80u + 79u + 82u + commands.size());
  EXPECT_EQ(r.out.substr(0, 82), "tarvo - Stationary order 0 file compressor." + std::string(39, ' '));
  // The two credit lines: text, then blanks up to 80 and 79 characters, no line break.
  for (auto [start, length] : {std::pair{82, 80}, std::pair{162, 79}}) {
    std::string piece = r.out.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    EXPECT_EQ(piece.find('\n'), std::string::npos) << piece;
    EXPECT_NE(piece.front(), ' ') << piece;
    EXPECT_EQ(piece.back(), ' ') << piece;
  }
  EXPECT_EQ(r.out.substr(241, 82), "Help:" + std::string(77, ' '));
  EXPECT_EQ(r.out.substr(323), commands);
}

TEST(Tarvena, RulerMarks) {
  ScratchDir dir;
  writeFile(dir.path("empty"), {});
  RunResult c = run("tarvena", {"c", dir.path("empty"), dir.path("packed")});
  EXPECT_EQ(withoutSeconds(c.out), kRuler + reportLine(dir.path("empty"), 0, dir.path("packed"), 1));
  // The one compressed byte and three reads past its end: four marks.
  RunResult d = run("tarvena", {"d", dir.path("packed"), dir.path("out")});
  EXPECT_EQ(d.out.substr(0, kRuler.size() + 5), kRuler + "####" + dir.path("packed")[0]);
  // Under 79 bytes, one mark per byte.
  writeFile(dir.path("in"), Bytes(40, 'x'));
  RunResult r = run("tarvena", {"c", dir.path("in"), dir.path("packed")});
  EXPECT_EQ(r.out.substr(kRuler.size(), 41), std::string(40, '#') + "/");
}

TEST(Tarvena, RoundTripsOfRealAndGeneratedData) {
  for (const auto& f : sampleFiles(4 << 20)) expectRoundTrip("tarvena", f);
  ScratchDir dir;
  // 70,000 equal bytes take the counts of their nodes to 65,535 and back to 32,767.
  writeFile(dir.path("run"), Bytes(70000, 0));
  expectRoundTrip("tarvena", dir.path("run"));
  writeFile(dir.path("random"), randomBytes(300000, 7));
  expectRoundTrip("tarvena", dir.path("random"));
}

TEST(Tarvena, CutDamagedAndForeignStreams) {
  expectCutDamagedAndForeignStreams("tarvena", numberedLines(200000, "line ", 37, 1000, " of some text\n"));
}

}  // namespace
