// drunel: exact streams, progress marks, damaged files, limits and round trips. The shared
// command-line contract is checked for it in shell_test.cpp.

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/core/stream_end_checks.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

// Each stream opens with the input length in four bytes, lowest first: "ab" gives 02 00 00 00. The
// coded bits follow, and even an empty input has one byte after its header.
TEST(Drunel, CompressesToTheKnownStreamsAndBack) {
  expectKnownStreams("drunel", {
      {"empty", {}, "00 00 00 00 ff"},
      {"a", fromHex("61"), "01 00 00 00 85 be"},
      {"ab", fromHex("61 62"), "02 00 00 00 85 b1 85"},
      {"aaaa", fromHex("61 61 61 61"), "04 00 00 00 85 b1 a4 36 23"},
  });
}

TEST(Drunel, UsageAndProgressMarks) {
  RunResult r = run("drunel", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "To compress:   drunel c input output\nTo decompress: drunel d input output\n");

  // 100 bytes: a mark for every byte compressed, one fewer when decompressing.
  ScratchDir dir;
  writeFile(dir.path("in"), randomBytes(100, 2));
  RunResult c = run("drunel", {"c", dir.path("in"), dir.path("packed")});
  ASSERT_EQ(c.status, 0);
  // The packed size is read back from the file because this test does not pin it; both report
  // lines below must show that number.
  std::size_t packed = readFile(dir.path("packed")).size();
  EXPECT_EQ(withoutSeconds(c.out),
            std::string(100, '>') + reportLine(dir.path("in"), 100, dir.path("packed"), packed));
  RunResult d = run("drunel", {"d", dir.path("packed"), dir.path("out")});
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(withoutSeconds(d.out),
            std::string(99, '>') + reportLine(dir.path("packed"), packed, dir.path("out"), 100));
}

TEST(Drunel, DamagedFilesAndLongInputs) {
  ScratchDir dir;
  writeFile(dir.path("in"), randomBytes(3000, 8));
  ASSERT_EQ(run("drunel", {"c", dir.path("in"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  Bytes promising = packed;
  promising[3] = 0x7f;  // 2 GiB over a stream of 3000 bytes
  struct Case {
    const char* what;
    Bytes data;
    const char* message;
  };
  const Case cases[] = {
      {"empty", {}, "shorter than its 4-byte header"},
      {"3 bytes", fromHex("05 00 00"), "shorter than its 4-byte header"},
      {"negative length", fromHex("00 00 00 80 ff"), "negative length"},
      {"2 GiB promised", promising, "damaged or truncated"},
      {"cut in half", Bytes(packed.begin(), packed.begin() + packed.size() / 2),
       "damaged or truncated"},
  };
  for (const auto& c : cases) {
    writeFile(dir.path("damaged"), c.data);
    RunResult r = run("drunel", {"d", dir.path("damaged"), dir.path("out")}, 0, 10);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(dir.path("damaged")), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(fileExists(dir.path("out"))) << c.what;
  }

  ASSERT_EQ(truncate(dir.path("in").c_str(), std::int64_t{1} << 31), 0);
  RunResult r = run("drunel", {"c", dir.path("in"), dir.path("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("2147483648 bytes"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(dir.path("out")));
}

// The stream must end where the stated length has been decoded, with the flush of the coder.
TEST(Drunel, CutAndExtendedStreams) {
  for (const Bytes& plain : endCheckInputs()) expectCutsAndAppendsTold({"drunel", {"c"}, 1, false, "", true}, plain);
}

TEST(Drunel, TablesThatCannotBeObtained) {
  SKIP_ADDRESS_LIMITS_UNDER_SANITIZER();
  // The tables take 264 MiB.
  ScratchDir dir;
  writeFile(dir.path("in"), randomBytes(3000, 8));
  RunResult r = run("drunel", {"c", dir.path("in"), dir.path("out")}, std::uint64_t{200} << 20);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("memory"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(dir.path("out")));
}

TEST(Drunel, RoundTripsOfRealAndGeneratedData) {
  for (const auto& f : sampleFiles(8 << 20)) expectRoundTrip("drunel", f);
  ScratchDir dir;
  // Long runs drive counts to their limit; more than one block of 1 MiB.
  Bytes runs;
  for (int i = 0; runs.size() < (1 << 20) + 5000; ++i)
    runs.insert(runs.end(), 1 + i % 700, static_cast<std::uint8_t>(i * 37));
  writeFile(dir.path("runs"), runs);
  expectRoundTrip("drunel", dir.path("runs"));
  writeFile(dir.path("random"), randomBytes(300000, 5));
  expectRoundTrip("drunel", dir.path("random"));
  // Shorter than the bytes coded before both histories are full.
  writeFile(dir.path("short"), fromText("0123456789abcdefghij"));
  expectRoundTrip("drunel", dir.path("short"));
}

}  // namespace
