// drunok: exact streams, its own command line, memory options, progress marks, damaged files
// and round trips.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/core/stream_end_checks.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

// Compression under option 0 starts its output with this line; decompression prints no memory
// line.
const std::string kMemory0 = " Memory : 16 Mb\n";

// Pins the packed bytes, so a change to the stream format fails here even if both directions still
// agree with each other.
TEST(Drunok, CompressesToTheKnownStreamsAndBack) {
  // Four length bytes, 0x17 = 23 for the history size under option 0, then 12 bytes of coded data:
  // an empty input still codes its alphabet section, one flag for each of the 256 values. That
  // makes the 17 bytes the report further down expects. Option 7 differs in the fifth byte, 0x1e =
  // 30, and ends two bytes later.
  const std::string empty0 = "00 00 00 00 17 ff ff ff ff ff ff ff ff ff ff ff ff";
  expectKnownStreams("drunok",
                     {{"empty", {}, empty0},
                      {"a", fromHex("61"), "01 00 00 00 17 7f ff f8 00 fe a7 e4 5a ff ff"}},
                     {"c", "0"});
  expectKnownStreams(
      "drunok", {{"empty", {}, "00 00 00 00 1e ff ff ff ff ff ff ff ff ff ff ff ff ff ff"}},
      {"c", "7"});
  // No marks for an empty input, and no memory line when decompressing.
  ScratchDir dir;
  writeFile(dir.path("packed"), fromHex(empty0));
  RunResult d = run("drunok", {"d", dir.path("packed"), dir.path("out")});
  EXPECT_EQ(withoutSeconds(d.out), reportLine(dir.path("packed"), 17, dir.path("out"), 0));
}

// The input exists and is readable, so each refusal comes from the argument list itself and not
// from opening a file.
TEST(Drunok, HelpTextForEveryBadArgumentList) {
  ScratchDir dir;
  writeFile(dir.path("in"), fromText("data"));
  const std::string in = dir.path("in"), out = dir.path("out");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"c", in, out},           // no option
      {"c", "0", in},           // no output
      {"d", in, out, "extra"},  // d takes no option
      {"d", in},
      {"c", "8", in, out},  // options are 0 to 7
      {"c", "x", in, out},
      {"c", "", in, out},
      {"c", "-1", in, out},
      {"x", "0", in, out},
      {"", in, out},
      {"c", "0", in, out, "extra"},
  };
  // These are 13 lines: the title, the two commands, the two table headings and the eight options.
  // With the four credit lines before them they give the 17 newlines counted below, so adding a
  // line to either part means changing that count.
  const std::string lines = std::string(30, ' ') + "INSTRUCTION" + std::string(34, ' ') + "\n" +
                            "To compress:   drunok c [memory option] input output \n"
                            "To decompress: drunok d input output\n"
                            "Compression option  Memory needed to compress/decompress\n"
                            "------------------  ------------------------------------\n"
                            " 0                   16 MB (fastest)\n"
                            " 1                   32 MB\n"
                            " 2                   64 MB\n"
                            " 3                  128 MB\n"
                            " 4                  256 MB\n"
                            " 5                  512 MB\n"
                            " 6                    1 GB\n"
                            " 7                    2 GB (slowest)\n";
  for (const auto& args : cases) {
    RunResult r = run("drunok", args);
    EXPECT_EQ(r.status, 1) << args.size();
    // The help goes to standard output even though the status is 1; standard error stays empty.
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_FALSE(fileExists(out));
    // Four lines of credits of our own, then the instructions.
    ASSERT_GT(r.out.size(), lines.size());
    // Only the tail is compared, which leaves the wording of the credits free while their number
    // of lines stays fixed.
    EXPECT_EQ(r.out.substr(r.out.size() - lines.size()), lines);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 17);
  }
}

TEST(Drunok, MemoryOptionsPrintTheirSizeAndSetTheHistoryLength) {
  // The sizes are padded to three places, so every line has 15 characters, 16 with its newline.
  // The substr(0, 16) below relies on that.
  const char* lines[] = {" Memory : 16 Mb", " Memory : 32 Mb", " Memory : 64 Mb",
                         " Memory :128 Mb", " Memory :256 Mb", " Memory :512 Mb",
                         " Memory :  1 Gb", " Memory :  2 Gb"};
  ScratchDir dir;
  writeFile(dir.path("in"), fromText("abracadabra"));
  for (int option = 0; option < 8; ++option) {
    // Only the first character of the option counts: "5x" is option 5.
    std::string arg = std::to_string(option) + (option == 5 ? "x" : "");
    // The commands are spelt out here, where the other tests use c and d; both forms must be
    // accepted.
    RunResult r = run("drunok", {"compress", arg, dir.path("in"), dir.path("packed")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 16), std::string(lines[option]) + "\n");
    Bytes packed = readFile(dir.path("packed"));
    ASSERT_GT(packed.size(), 5u);
    // The fifth byte carries the history length, which is how the decompressor, given no option,
    // knows its table size. Option 5 stores 28, and a table of 2 << 28 bytes is the 512 MB
    // announced.
    EXPECT_EQ(packed[4], 23 + option);
    RunResult d = run("drunok", {"decompress", dir.path("packed"), dir.path("out")});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(readFile(dir.path("out")), fromText("abracadabra"));
  }
}

// For 100 input bytes the compressor prints 100 marks and the decompressor 99. The two loops count
// differently, so the strings must not be unified.
TEST(Drunok, ProgressMarksTheDecompressorOneCountBehind) {
  ScratchDir dir;
  writeFile(dir.path("in"), randomBytes(100, 9));
  RunResult c = run("drunok", {"c", "0", dir.path("in"), dir.path("packed")});
  ASSERT_EQ(c.status, 0);
  std::size_t packed = readFile(dir.path("packed")).size();
  EXPECT_EQ(withoutSeconds(c.out), kMemory0 + std::string(100, '>') +
                                       reportLine(dir.path("in"), 100, dir.path("packed"), packed));
  RunResult d = run("drunok", {"d", dir.path("packed"), dir.path("out")});
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(withoutSeconds(d.out),
            std::string(99, '>') + reportLine(dir.path("packed"), packed, dir.path("out"), 100));
}

TEST(Drunok, FileErrorsAreReportedByName) {
  ScratchDir dir;
  RunResult r = run("drunok", {"c", "0", dir.path("missing"), dir.path("out")});
  EXPECT_EQ(r.status, 1);
  // The whole text is compared: the path comes first, without the program's name before it.
  EXPECT_EQ(r.err, dir.path("missing") + ": No such file or directory\n");
  EXPECT_FALSE(fileExists(dir.path("out")));
  r = run("drunok", {"d", dir.path("missing"), dir.path("out")});
  EXPECT_EQ(r.err, dir.path("missing") + ": No such file or directory\n");

  // Kept in memory to show later that a refused run left the input file untouched.
  Bytes data = randomBytes(5000, 3);
  writeFile(dir.path("in"), data);
  r = run("drunok", {"c", "0", dir.path("in"), dir.path("nodir/out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, dir.path("nodir/out") + ": No such file or directory\n");

  // A hard link is a second name for the same file, so comparing path strings, even normalised
  // ones, cannot detect it.
  ASSERT_EQ(link(dir.path("in").c_str(), dir.path("hardlink").c_str()), 0);
  for (const std::string& same : {dir.path("in"), dir.dir() + "/./in", dir.path("hardlink")}) {
    r = run("drunok", {"c", "0", dir.path("in"), same});
    EXPECT_EQ(r.status, 1) << same;
    EXPECT_NE(r.err.find("same file"), std::string::npos) << r.err;
    // Opening the output for writing before the check would already have emptied the input.
    EXPECT_EQ(readFile(dir.path("in")), data);
  }

  // On Linux this device accepts being opened but fails writes with a full-disk error, so the
  // failure shows up only once output is written out.
  r = run("drunok", {"c", "0", dir.path("in"), "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
  // The closing report must not appear after a failed write, since it would claim success.
  EXPECT_EQ(r.out.find(" bytes) in "), std::string::npos);

  // A directory can be opened for reading on Linux and fail only at the first read, so just the
  // name in the message is checked, not its wording.
  mkdir(dir.path("folder").c_str(), 0755);
  r = run("drunok", {"c", "0", dir.path("folder"), dir.path("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(dir.path("folder")), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(dir.path("out")));
}

TEST(Drunok, TablesThatCannotBeObtained) {
  // Sanitizers reserve huge address ranges of their own, which a limit on address space would
  // break.
  SKIP_ADDRESS_LIMITS_UNDER_SANITIZER();
  ScratchDir dir;
  writeFile(dir.path("in"), fromText("some data"));
  // Option 5 asks for 512 MiB.
  RunResult r =
      run("drunok", {"c", "5", dir.path("in"), dir.path("out")}, std::uint64_t{300} << 20);
  EXPECT_EQ(r.status, 1);
  // Option 5 has a history of 28 bits, and 2 << 28 = 536870912 bytes, above the limit of 300 MiB.
  // The message must state the size asked for.
  EXPECT_NE(r.err.find("536870912 bytes"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(dir.path("out")));
}

TEST(Drunok, InputsTooLongAreRefused) {
  ScratchDir dir;
  // truncate needs an existing file. It then only raises the size, so the 2 GiB are normally a
  // hole that takes no disk space.
  writeFile(dir.path("in"), fromText("some data"));
  // A 2 GiB input cannot be described by the length field: refused, nothing left behind.
  ASSERT_EQ(truncate(dir.path("in").c_str(), std::int64_t{1} << 31), 0);
  RunResult r = run("drunok", {"c", "0", dir.path("in"), dir.path("out")});
  EXPECT_EQ(r.status, 1);
  // This is 2^31, one more than the largest signed 32-bit value; stored in the header it would
  // read back as a negative length.
  EXPECT_NE(r.err.find("2147483648 bytes"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(dir.path("out")));
}

TEST(Drunok, DamagedFilesAreRefusedWithAMessage) {
  ScratchDir dir;
  writeFile(
      dir.path("in"),
      fromText(
          "the quick brown fox jumps over the lazy dog; the five boxing wizards jump quickly."));
  ASSERT_EQ(run("drunok", {"c", "0", dir.path("in"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  // The offset 107 used below points into exactly this stream. If the coding changes, this stops
  // the test before the damage lands somewhere else.
  ASSERT_EQ(packed.size(), 146u);

  // Works on a copy of the first stream, held in memory, so writing the cycle's stream over the
  // same file does not affect it.
  auto damaged = [&](std::size_t at, std::uint8_t value) {
    Bytes d = packed;
    d[at] = value;
    return d;
  };
  // Every byte of a cycle has a successor: only the end of the stream stops a long length.
  Bytes cycle;
  for (int i = 0; i < 90; ++i) cycle.push_back(static_cast<std::uint8_t>("abc"[i % 3]));
  writeFile(dir.path("cycle"), cycle);
  ASSERT_EQ(run("drunok", {"c", "0", dir.path("cycle"), dir.path("packed")}).status, 0);
  Bytes cyclePacked = readFile(dir.path("packed"));
  Bytes promising = cyclePacked;
  // The length is stored low byte first, so 90 becomes 0x7f00005a, just under 2 GiB. 0x7f is the
  // highest top byte that keeps the length positive; 0x80 would meet the negative length check
  // instead.
  promising[3] = 0x7f;  // 2 GiB
  struct Case {
    const char* what;
    Bytes data;
    const char* message;
  };
  // Byte 5 is the first after the header and holds the flag for value 0, the context of the first
  // data byte; 0xff turns that flag off. A single successor still takes a one-bit rank, so damaged
  // data can hold rank 1 where only rank 0 exists.
  const Case cases[] = {
      {"empty", {}, "shorter than its 5-byte header"},
      {"4 bytes", fromHex("01 00 00 00"), "shorter than its 5-byte header"},
      {"history 22", fromHex("00 00 00 00 16 ff ff"), "history size 22 is not one of 23 to 30"},
      {"history 31", fromHex("00 00 00 00 1f ff ff"), "history size 31 is not one of 23 to 30"},
      {"negative length", fromHex("00 00 00 80 17 ff ff"), "negative length"},
      // Past its end the stream reads as zeros: a wrong rank or the fourth read past the end
      // stops the decoder at once.
      {"2 GiB promised", promising, "damaged"},
      {"cut in half", Bytes(cyclePacked.begin(), cyclePacked.begin() + cyclePacked.size() / 2),
       "damaged"},
      {"first byte without successors", damaged(5, 0xff),
       "byte 0 follows the value 0, which has no successors"},
      {"rank past the count", damaged(107, 0x00), "byte 2 has rank 1 among 1 successors"},
  };
  for (const auto& c : cases) {
    writeFile(dir.path("damaged"), c.data);
    RunResult r = run("drunok", {"d", dir.path("damaged"), dir.path("out")}, 0, 10);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(dir.path("damaged")), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    // Some of these streams fail only after decoding has begun, so a partly written output has to
    // be removed as well.
    EXPECT_FALSE(fileExists(dir.path("out"))) << c.what;
  }
}

// The stream must end where the stated length has been decoded, with the flush of the coder.
TEST(Drunok, CutAndExtendedStreams) {
  for (const Bytes& plain : endCheckInputs()) expectCutsAndAppendsTold({"drunok", {"c", "0"}, 1, false, "", true}, plain);
}

TEST(Drunok, RoundTripsOfRealAndGeneratedData) {
  for (const auto& f : sampleFiles(8 << 20)) expectRoundTrip("drunok", f, {"c", "0"});
  ScratchDir dir;
  // One byte value: every byte has one successor and costs one coded bit.
  writeFile(dir.path("run"), Bytes(200000, 'z'));
  expectRoundTrip("drunok", dir.path("run"), {"c", "0"});
  ASSERT_EQ(run("drunok", {"c", "0", dir.path("run"), dir.path("packed")}).status, 0);
  // At one whole bit per byte the run would take 25000 bytes. The bound of 2500 demands under a
  // tenth of a bit each, which holds only if the model learns the run.
  EXPECT_LT(readFile(dir.path("packed")).size(), 200000u / 8 / 10);

  // Every byte value after every other: 8-bit ranks; more than a block of 1 MiB.
  writeFile(dir.path("random"), randomBytes((1 << 20) + 123457, 5));
  // Option 1 gives a history of 24 bits, a size at which the model keeps its counts on a pool of
  // pages.
  expectRoundTrip("drunok", dir.path("random"), {"c", "1"});

  // Zero never occurs: its only successor is the first byte. Short patterns drive counts to
  // their limit and through the halving.
  Bytes pattern;
  // The values cycle 1, 2, 3, 255, so each has one successor and each byte costs one coded bit.
  for (int i = 0; i < 300000; ++i)
    pattern.push_back(static_cast<std::uint8_t>("\x01\x02\x03\xff"[i % 4]));
  writeFile(dir.path("pattern"), pattern);
  // The largest history, 30 bits, with a table of 2 << 30 bytes.
  expectRoundTrip("drunok", dir.path("pattern"), {"c", "7"});
}

}  // namespace
