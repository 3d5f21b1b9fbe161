// ondrel: exact streams, usage text, damaged, extended and foreign streams, round trips.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/stream_end_checks.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

const char kDecodeError[] = "Error in input file\n";

Bytes compressed(const ScratchDir& dir, const Bytes& plain) {
  writeFile(dir.path("plain"), plain);
  RunResult c = run("ondrel", {"c", dir.path("plain"), dir.path("packed")});
  EXPECT_EQ(c.status, 0) << c.err;
  return readFile(dir.path("packed"));
}

// About 20 KB of repetitive text, for the damaged-stream tests.
Bytes sampleText() { return numberedLines(20000, "line ", 7919, 1000, ": the quick brown fox\n"); }

TEST(Ondrel, CompressesToTheKnownStreamsAndBack) {
  // No marks: the report line is all that either direction prints.
  expectKnownStreams("ondrel", {
                                   {"empty", {}, "00 02", 0, ""},
                                   {"a", fromHex("61"), "79 86 02", 0, ""},
                               });
}

TEST(Ondrel, UsageText) {
  RunResult r = run("ondrel", {"x", "in", "out"});
  EXPECT_EQ(r.status, 1);
  const std::string first = std::string(30, ' ') + "ONDREL v1.0" + std::string(36, ' ') + "\n";
  ASSERT_EQ(r.out.substr(0, first.size()), first);
  const std::string rest = r.out.substr(first.size());
  EXPECT_EQ(rest.rfind("Fast aritmetic compressor order2", 0), 0u) << rest;
  const std::string tail =
      "\n\nTo pack   file: ondrel c input output\nTo unpack file: ondrel d input output\n";
  ASSERT_GE(rest.size(), tail.size());
  EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 4);  // the credit is one line
}

// The decoder finds the end symbol within the stream's own bytes and at most two more; bytes
// after the stream never change what it decodes, and are reported.
TEST(Ondrel, BytesAfterTheStreamAreTrailingData) {
  ScratchDir dir;
  const Bytes plain = sampleText();
  const Bytes stream = compressed(dir, plain);
  for (const Bytes& extra : {Bytes(1, 0x00), Bytes(40, 0xff), randomBytes(5000, 9)}) {
    Bytes extended = stream;
    extended.insert(extended.end(), extra.begin(), extra.end());
    writeFile(dir.path("extended"), extended);
    RunResult d = run("ondrel", {"d", dir.path("extended"), dir.path("out")});
    ASSERT_EQ(d.status, 2) << d.err;
    EXPECT_EQ(d.err, "ondrel: " + dir.path("extended") + ": " + std::to_string(extra.size()) +
                         " bytes of trailing data after the compressed stream ignored\n");
    EXPECT_EQ(readFile(dir.path("out")), plain);
    // The input is read to its end to count them.
    EXPECT_NE(d.out.find("(" + std::to_string(extended.size()) + " bytes) -> "), std::string::npos) << d.out;
  }
  // The one-byte file: the decoder reads 14 bits past the last coded bit, into the fourth byte.
  writeFile(dir.path("extended"), fromHex("79 86 02 ff ff ff"));
  RunResult d = run("ondrel", {"d", dir.path("extended"), dir.path("out")});
  ASSERT_EQ(d.status, 2);
  EXPECT_EQ(toHex(readFile(dir.path("out"))), "61");
  EXPECT_NE(d.err.find(": 3 bytes of trailing data"), std::string::npos) << d.err;
}

// Every cut is refused, and every append is trailing data.
TEST(Ondrel, CutAndExtendedStreams) {
  for (const Bytes& plain : endCheckInputs())
    expectCutsAndAppendsTold({"ondrel", {"c"}, 255, true, kDecodeError, false}, plain);
}

TEST(Ondrel, AShortenedStreamFailsAndKeepsWhatItDecoded) {
  ScratchDir dir;
  const Bytes plain = sampleText();
  const Bytes stream = compressed(dir, plain);
  // Cut by a few bytes, the decoder sees 1-bits in their place and goes on for up to 14 reads.
  const struct {
    std::size_t cut;
    std::size_t decodedRight;  // at least this many leading bytes come out right
  } cuts[] = {
      {1, plain.size() - 100}, {3, plain.size() - 300}, {stream.size() / 2, plain.size() / 4}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.cut);
    writeFile(dir.path("short"), Bytes(stream.begin(), stream.end() - static_cast<long>(c.cut)));
    RunResult d = run("ondrel", {"d", dir.path("short"), dir.path("out")});
    EXPECT_EQ(d.status, 255);
    EXPECT_EQ(d.err, kDecodeError);
    EXPECT_EQ(d.out, "");  // no report line
    const Bytes out = readFile(dir.path("out"));
    auto same =
        std::mismatch(out.begin(), out.end(), plain.begin(), plain.end()).first - out.begin();
    EXPECT_GE(static_cast<std::size_t>(same), c.decodedRight);
  }
}

TEST(Ondrel, ForeignFilesDecodeToSomeBytesOrFailPlainly) {
  ScratchDir dir;
  const struct {
    const char* name;
    Bytes data;
  } inputs[] = {
      {"empty", {}},
      {"zeros", Bytes(4096, 0x00)},
      {"ones", Bytes(300, 0xff)},
      {"random", randomBytes(20000, 4)},
      {"text", sampleText()},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    writeFile(dir.path("foreign"), input.data);
    RunResult d = run("ondrel", {"d", dir.path("foreign"), dir.path("out")});
    if (d.status == 0) {
      EXPECT_EQ(d.err, "");
      EXPECT_NE(d.out.find(" bytes) in "), std::string::npos);
    } else {
      EXPECT_EQ(d.status, 255);
      EXPECT_EQ(d.err, kDecodeError);
      EXPECT_EQ(d.out, "");
    }
    EXPECT_TRUE(fileExists(dir.path("out")));
  }
  // An empty file reads as 1-bits only: byte 0 again and again until the 15th read past the end.
  writeFile(dir.path("foreign"), {});
  RunResult d = run("ondrel", {"d", dir.path("foreign"), dir.path("out")});
  EXPECT_EQ(d.status, 255);
  const Bytes out = readFile(dir.path("out"));
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
}

TEST(Ondrel, RoundTripsOfRealAndGeneratedData) {
  for (const auto& f : sampleFiles(2 << 20)) expectRoundTrip("ondrel", f);
  ScratchDir dir;
  // One context's total reaches 16383 again and again and is halved each time.
  writeFile(dir.path("run"), Bytes(100000, 'z'));
  expectRoundTrip("ondrel", dir.path("run"));
  // Every byte value in the same context, the last of them from index 256.
  Bytes all;
  for (int round = 0; round < 40; ++round)
    for (int b = 255; b >= 0; --b) all.insert(all.end(), {'q', 'q', static_cast<std::uint8_t>(b)});
  writeFile(dir.path("all"), all);
  expectRoundTrip("ondrel", dir.path("all"));
  writeFile(dir.path("random"), randomBytes(300000, 5));
  expectRoundTrip("ondrel", dir.path("random"));
}

}  // namespace
