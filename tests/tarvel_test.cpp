// tarvel: exact streams, the end of a stream, usage text, progress marks and round trips.

#include <gtest/gtest.h>

#include "tests/support/families.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

const std::string kRuler = "0" + std::string(76, '_') + "100";

TEST(Tarvel, CompressesToTheKnownStreamsAndBack) {
  expectKnownStreams("tarvel", {
                                   {"empty", {}, "7f"},
                                   {"a", fromHex("61"), "cf"},
                                   {"ab", fromHex("61 62"), "cf 67 4f"},
                                   {"aaaa", fromHex("61 61 61 61"), "cf 67 a3 d1 3d"},
                               });
}

// Bytes after a stream are trailing data as long as the decoder, which reads up to three of
// them in place of zeros, decodes the same bits; 0xff bytes change its last byte, which then
// does not end a stream.
TEST(Tarvel, BytesAfterTheStream) {
  ScratchDir dir;
  writeFile(dir.path("packed"), fromHex("cf 00 00 07"));
  RunResult r = run("tarvel", {"d", dir.path("packed"), dir.path("out")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tarvel: " + dir.path("packed") + ": 3 bytes of trailing data after the compressed stream ignored\n");
  EXPECT_EQ(toHex(readFile(dir.path("out"))), "61");

  writeFile(dir.path("packed"), fromHex("cf ff ff ff"));
  r = run("tarvel", {"d", dir.path("packed"), dir.path("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvel: " + dir.path("packed") +
                       ": damaged or truncated compressed data (its last bytes are not the end of a stream)\n");
  EXPECT_FALSE(fileExists(dir.path("out")));
}

TEST(Tarvel, CutAndExtendedStreams) {
  for (const Bytes& plain : endCheckInputs()) expectCutsAndAppendsTold(endFlagProgram("tarvel"), plain);
}

TEST(Tarvel, RulerMarksAndReportLine) {
  ScratchDir dir;
  writeFile(dir.path("empty"), {});
  RunResult c = run("tarvel", {"c", dir.path("empty"), dir.path("packed")});
  EXPECT_EQ(withoutSeconds(c.out), kRuler + reportLine(dir.path("empty"), 0, dir.path("packed"), 1));
  // One read of the single compressed byte and three past its end: four marks.
  RunResult d = run("tarvel", {"d", dir.path("packed"), dir.path("out")});
  EXPECT_EQ(withoutSeconds(d.out),
            kRuler + "####" + reportLine(dir.path("packed"), 1, dir.path("out"), 0));

  // Under 79 bytes: one mark per byte; 790 bytes: 79 marks.
  for (auto [size, marks] : {std::pair{40, 40}, std::pair{790, 79}}) {
    writeFile(dir.path("in"), Bytes(static_cast<std::size_t>(size), 'x'));
    RunResult r = run("tarvel", {"c", dir.path("in"), dir.path("packed")});
    ASSERT_EQ(r.out.substr(0, kRuler.size()), kRuler);
    EXPECT_EQ(r.out.substr(kRuler.size(), static_cast<std::size_t>(marks) + 1),
              std::string(static_cast<std::size_t>(marks), '#') + "/")
        << size;
  }
}

TEST(Tarvel, UsageText) {
  RunResult r = run("tarvel", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, 44), "tarvo - Stationary order 0 file compressor.\n");
  EXPECT_NE(r.out.find("\nHelp:\nTo compress:   tarvo c input output\n"
                       "To decompress: tarvo d input output\n"),
            std::string::npos);
  EXPECT_EQ(r.out.back(), '\n');
  int lines = 0;
  for (char ch : r.out) lines += ch == '\n';
  EXPECT_EQ(lines, 6);
}

TEST(Tarvel, RoundTripsOfRealAndGeneratedData) {
  for (const auto& f : sampleFiles(12 << 20)) expectRoundTrip("tarvel", f);
  ScratchDir dir;
  // 70,000 equal bytes drive the counts of their contexts past 65,535 and through the halving.
  writeFile(dir.path("run"), Bytes(70000, 0));
  expectRoundTrip("tarvel", dir.path("run"));
  writeFile(dir.path("random"), randomBytes(300000, 5));
  expectRoundTrip("tarvel", dir.path("random"));
}

}  // namespace
