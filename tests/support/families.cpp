/*
 * Runs compression programs as child processes and checks what a user would see: exit status,
 * printed lines, messages and output files. A typical check writes an input to a scratch folder,
 * compresses it with mode c, damages or forges the packed file where that is the point,
 * decompresses with mode d and compares. Preparation steps use ASSERT, which leaves the current
 * function, since the later steps need their files; most verdicts use EXPECT, so that one run can
 * report several failures.
 */
#include "tests/support/families.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace testing_support {

// Returns the peak resident memory of one run of prog, or -1 if the run fails or gives no figure.
// RUSAGE_CHILDREN reports the largest child waited for so far, so a fresh process is forked to do
// the run: in the test process itself, an earlier and bigger program would hide the figure. On
// Linux ru_maxrss is in KiB.
long peakKiB(const std::string& prog, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunResult r = run(prog, args);
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    long peak = r.status == 0 ? usage.ru_maxrss : -1;
    ssize_t written = write(fds[1], &peak, sizeof peak);
    // _exit skips the exit handlers and stream buffers copied from the test process, which would
    // otherwise run or be flushed twice.
    _exit(written == sizeof peak ? 0 : 1);
  }
  // The parent must close its write end before reading; otherwise a child that dies without
  // writing would leave read waiting for ever.
  close(fds[1]);
  long peak = -1;
  if (read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return peak;
}

// The first run has no limit and makes a valid stream, so the input gives the later decompression
// no cause for refusal. The two limited runs share one output name, and neither may leave a file
// there.
void expectRefusalWithoutMemory(const std::string& prog, std::uint64_t limitBytes) {
  ScratchDir dir;
  writeFile(dir.path("in"), fromText("abcabcabc"));
  ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0);
  for (const char* mode : {"c", "d"}) {
    const std::string in = mode[0] == 'c' ? dir.path("in") : dir.path("packed");
    RunResult r = run(prog, {mode, in, dir.path("out")}, limitBytes);
    EXPECT_EQ(r.status, 1) << prog << " " << mode;
    EXPECT_EQ(r.err.rfind(prog + ": cannot obtain ", 0), 0u)
        << prog << " " << mode << ": " << r.err;
    EXPECT_NE(r.err.find("memory"), std::string::npos) << prog << " " << mode << ": " << r.err;
    EXPECT_FALSE(fileExists(dir.path("out"))) << prog << " " << mode;
  }
}

// ---- End-flag programs

void expectCutDamagedAndForeignStreams(const std::string& prog, const Bytes& text) {
  // Cut and extended streams of the repository's small inputs (see stream_end_checks.hpp), and
  // the stream of text cut in half and short by four bytes: refused, or exactly the compressed
  // form of what they decode to.
  const EndChecked program = endFlagProgram(prog);
  for (const Bytes& plain : endCheckInputs()) expectCutsAndAppendsTold(program, plain);

  ScratchDir dir;
  writeFile(dir.path("text"), text);
  ASSERT_EQ(run(prog, {"c", dir.path("text"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  // For a packed size of 1,000 the cuts keep 500 and 996 bytes; text must pack to at least 4
  // bytes, or the subtraction wraps.
  for (std::size_t keep : {packed.size() / 2, packed.size() - 4})
    expectRefusedOrExact(program, dir, Bytes(packed.begin(), packed.begin() + static_cast<long>(keep)),
                         "the first " + std::to_string(keep) + " bytes");

  // A flipped byte or a file of random bytes decodes to something or is refused, never worse.
  packed[packed.size() / 3] ^= 0x10;
  writeFile(dir.path("flipped"), packed);
  writeFile(dir.path("foreign"), randomBytes(5000, 11));
  for (const char* name : {"flipped", "foreign"}) {
    RunResult r = run(prog, {"d", dir.path(name), dir.path("out")});
    // With status 0 the output must differ from text, so damage that goes unnoticed may not give
    // back the original. Otherwise the message has to match the status: 1 goes with a damaged or
    // truncated stream, 2 with trailing data.
    if (r.status == 0) {
      EXPECT_NE(readFile(dir.path("out")), text) << name;
    } else {
      EXPECT_TRUE(r.status == 1 || r.status == 2) << name;
      EXPECT_NE(r.err.find(r.status == 1 ? "damaged or truncated" : "trailing data"), std::string::npos)
          << name << r.err;
    }
  }
}

// ---- Count programs with the end rule's verdict

void expectRejected(const std::string& prog, const Bytes& stream, const Bytes& decoded) {
  // The parameter decoded is what the program writes before it detects the bad end; two bytes of
  // value 5 must follow it. An empty stream with nothing decoded thus leaves the file 05 05, and
  // the report line counts 2 bytes.
  ScratchDir dir;
  const std::string packed = dir.path("packed"), out = dir.path("out");
  writeFile(packed, stream);
  RunResult d = run(prog, {"d", packed, out});
  EXPECT_EQ(d.status, 1) << prog;
  Bytes expected = decoded;
  expected.push_back(5);
  expected.push_back(5);
  EXPECT_EQ(toHex(readFile(out)), toHex(expected)) << prog;
  EXPECT_EQ(withoutSeconds(d.out),
            kBadInputLine + reportLine(packed, stream.size(), out, expected.size()))
      << prog << ": " << d.out;
}

void expectCommonFrame(const std::string& prog) {
  expectUsage(prog, kMelskUsage);

  // An empty compressed file has no tail at all.
  expectRejected(prog, {}, {});

  // Foreign data carries no tail: decoding runs into the zeros past its end until the end rule
  // stops it. By chance the stop can look like a clean end, so either verdict may come, but the
  // exit status must agree with it, and only the bad-input verdict adds the two bytes of value 5.
  ScratchDir dir;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    writeFile(dir.path("foreign"), randomBytes(3000, seed));
    RunResult f = run(prog, {"d", dir.path("foreign"), dir.path("out")});
    Bytes decoded = readFile(dir.path("out"));
    if (f.status == 0) {
      // Searching backwards from position 0 can match only at the start, so this tests a prefix.
      EXPECT_EQ(f.out.rfind(kSuccessLine, 0), 0u) << prog << " seed " << seed << ": " << f.out;
    } else {
      EXPECT_EQ(f.status, 1) << prog << " seed " << seed;
      EXPECT_EQ(f.out.rfind(kBadInputLine, 0), 0u) << prog << " seed " << seed << ": " << f.out;
      ASSERT_GE(decoded.size(), 2u);
      EXPECT_EQ(decoded[decoded.size() - 1], 5);
      EXPECT_EQ(decoded[decoded.size() - 2], 5);
    }
  }

  // A real stream cut in half: what is decoded before the stop is a true prefix of the
  // original, and the verdict is the bad-input one.
  const std::string file = committedSample("prose.txt");
  Bytes original = readFile(file);
  ASSERT_EQ(run(prog, {"c", file, dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  packed.resize(packed.size() / 2);
  writeFile(dir.path("half"), packed);
  RunResult h = run(prog, {"d", dir.path("half"), dir.path("out")});
  EXPECT_EQ(h.status, 1) << prog;
  EXPECT_EQ(h.out.rfind(kBadInputLine, 0), 0u) << h.out;
  Bytes decoded = readFile(dir.path("out"));
  ASSERT_GE(decoded.size(), 2u);
  decoded.resize(decoded.size() - 2);
  ASSERT_LE(decoded.size(), original.size());
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), original.begin())) << prog;
  // An empty prefix would pass the comparison, so half the stream must also yield more than a
  // quarter of the text.
  EXPECT_GT(decoded.size(), original.size() / 4) << prog;
}

void expectCountRoundTrips(const std::string& prog) {
  for (const auto& f : sampleFiles(4 << 20)) expectRoundTrip(prog, f);
  Bytes mixed = randomBytes(200000, 3);
  mixed.insert(mixed.end(), 70000, 0);
  mixed.insert(mixed.end(), 70000, 0xff);
  for (int i = 0; i < 20000; ++i) mixed.push_back(static_cast<std::uint8_t>("ab\x01"[i % 3]));
  expectRoundTripOf(prog, mixed);
}

// ---- Bit-history programs

void expectBitHistoryConsole(const std::string& prog) {
  // Three cases: an empty input, which packs to one byte and prints no marks; 40 random bytes,
  // which print one mark each in both directions; and an empty packed file, which gets the
  // bad-input line and two bytes of value 5.
  ScratchDir dir;
  const std::string in = dir.path("in"), packed = dir.path("packed"), out = dir.path("out");

  writeFile(in, {});
  RunResult r = run(prog, {"c", in, packed});
  EXPECT_EQ(withoutSeconds(r.out), reportLine(in, 0, packed, 1));
  r = run(prog, {"d", packed, out});
  EXPECT_EQ(withoutSeconds(r.out), kSuccessLine + reportLine(packed, 1, out, 0));

  writeFile(in, randomBytes(40, 1));
  r = run(prog, {"c", in, packed});
  std::size_t packedSize = readFile(packed).size();
  EXPECT_EQ(withoutSeconds(r.out), std::string(40, '>') + reportLine(in, 40, packed, packedSize));
  // A compressed file under 79 bytes: a mark after every byte written.
  r = run(prog, {"d", packed, out});
  EXPECT_EQ(withoutSeconds(r.out),
            std::string(40, '>') + kSuccessLine + reportLine(packed, packedSize, out, 40));

  writeFile(packed, {});
  r = run(prog, {"d", packed, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(withoutSeconds(r.out), kBadInputLine + reportLine(packed, 0, out, 2));
  EXPECT_EQ(toHex(readFile(out)), "05 05");
}

// Marks must follow the bytes read, one per packed / 79, not the bytes written. For a packed size
// of 8,000 the step is 101 and 79 or 80 marks are accepted; counting output bytes, more than twice
// as many, would give at least 158.
void expectDecompressMarksFollowTheInput(const std::string& prog) {
  ScratchDir dir;
  writeFile(dir.path("in"),
            numberedLines(40000, "the marks follow the bytes the decoder has read, line ", 7919,
                          1000, "\n"));
  const std::size_t textSize = readFile(dir.path("in")).size();
  ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0);
  std::size_t packed = readFile(dir.path("packed")).size();
  // More than 316 packed bytes make the step at least 4, so the few bytes of read-ahead can add
  // one mark at most.
  ASSERT_GT(packed, 79u * 4);
  ASSERT_LT(packed * 2, textSize);
  RunResult d = run(prog, {"d", dir.path("packed"), dir.path("out")});
  ASSERT_EQ(d.status, 0);
  // The decoder has read between packed + 1 and packed + 4 bytes by the last byte written.
  const std::size_t step = packed / 79;
  // The success line starts with a space, so cutting at the first space keeps any > in the later
  // lines out of the count.
  std::size_t marks = countOf(d.out.substr(0, d.out.find(' ')), '>');
  EXPECT_GE(marks, packed / step);
  EXPECT_LE(marks, (packed + 3) / step + 1);
}

void expectDamagedStreamsEndCleanly(const std::string& prog, const Bytes& input) {
  ScratchDir dir;
  Bytes original(input.begin(),
                 input.begin() + static_cast<long>(std::min<std::size_t>(input.size(), 20000)));
  writeFile(dir.path("in"), original);
  ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  Bytes truncated(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  Bytes flipped = packed;
  flipped[flipped.size() / 3] ^= 0x10;
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t intact;  // leading bytes of the stream that are the real ones
  };
  const Case cases[] = {{"truncated", truncated, truncated.size()},
                        {"flipped", flipped, flipped.size() / 3},
                        {"foreign", randomBytes(5000, 9), 0},
                        {"short", {0x20, 0x20}, 0}};
  for (const auto& c : cases) {
    writeFile(dir.path("damaged"), c.stream);
    RunResult d = run(prog, {"d", dir.path("damaged"), dir.path("out")});
    // Either verdict is accepted, even for damage, as long as the status and the printed line
    // agree.
    ASSERT_TRUE(d.status == 0 || d.status == 1) << c.name << " " << d.status;
    EXPECT_NE(d.out.find(d.status == 0 ? kSuccessLine : kBadInputLine), std::string::npos)
        << c.name;
    // What was decoded before the damage is the original (each stream byte holds at least
    // half a byte of this input).
    Bytes out = readFile(dir.path("out"));
    // With 9,000 packed bytes the flipped stream is intact for 3,000, so its first 1,500 decoded
    // bytes must be right; foreign and short have no intact bytes and compare nothing.
    std::size_t good = std::min(c.intact / 2, out.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(good), original.begin()))
        << c.name;
  }
}

void expectHistoryRoundTrips(const std::string& prog, std::uint32_t seed) {
  for (const auto& f : sampleFiles(2 << 20)) expectRoundTrip(prog, f);
  Bytes runs(60000, 0x00);
  runs.insert(runs.end(), 60000, 0xff);
  expectRoundTripOf(prog, runs);
  expectRoundTripOf(prog, randomBytes(300000, seed));
}

// ---- Match programs

void expectEverySizeDecodes(const std::string& prog, const Bytes& source, std::size_t upTo) {
  ScratchDir dir;
  ASSERT_GE(source.size(), upTo) << prog;
  // The loop includes upTo and begins with the empty input. Each size starts two processes, and
  // the first failing size ends the check.
  for (std::size_t n = 0; n <= upTo; ++n) {
    Bytes plain(source.begin(), source.begin() + static_cast<long>(n));
    writeFile(dir.path("in"), plain);
    ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0) << prog << " " << n;
    RunResult d = run(prog, {"d", dir.path("packed"), dir.path("out")});
    ASSERT_EQ(d.status, 0) << prog << " size " << n << ": " << d.out << d.err;
    ASSERT_NE(d.out.find(kSuccessLine), std::string::npos) << prog << " " << n;
    ASSERT_EQ(readFile(dir.path("out")), plain) << prog << " size " << n;
  }
}

void expectCutsRefused(const std::string& prog, const Bytes& plain) {
  ScratchDir dir;
  writeFile(dir.path("in"), plain);
  ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  // Each length up to 40 is tried, then steps of 37: a stream of 200 bytes gives 0 to 40, 77, 114,
  // 151 and 188. Adding 4 to keep, rather than subtracting it from the size, avoids a wrap for a
  // tiny stream; at least five bytes are missing in each cut.
  for (std::size_t keep = 0; keep + 4 < packed.size(); keep += (keep < 40 ? 1 : 37)) {
    writeFile(dir.path("cut"), Bytes(packed.begin(), packed.begin() + static_cast<long>(keep)));
    RunResult r = run(prog, {"d", dir.path("cut"), dir.path("out")});
    EXPECT_EQ(r.status, 1) << prog << " accepted the first " << keep << " bytes";
    EXPECT_EQ(afterMarks(r.out).substr(0, kBadInputLine.size()), kBadInputLine)
        << prog << " " << keep;
    EXPECT_NE(r.err.find(dir.path("cut")), std::string::npos)
        << prog << " " << keep << ": " << r.err;
    // With fewer than 4 bytes kept the output must be empty; with 4 or more it must be shorter
    // than plain, so plain must not be empty.
    EXPECT_LT(readFile(dir.path("out")).size(), keep < 4 ? 1 : plain.size()) << prog << " " << keep;
  }
}

void expectOverlongHeaderRefused(const std::string& prog, const Bytes& plain) {
  ScratchDir dir;
  writeFile(dir.path("in"), plain);
  ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  // The first four bytes hold the plain length, lowest byte first: for 100 bytes, one more is
  // stored as 65 00 00 00. The second value, 2^31 - 1, is the largest that is not negative in 32
  // bits. The body stays unchanged, so all of plain must still come out.
  for (std::uint32_t length : {static_cast<std::uint32_t>(plain.size() + 1), 0x7fffffffu}) {
    for (int i = 0; i < 4; ++i)
      packed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    writeFile(dir.path("forged"), packed);
    RunResult r = run(prog, {"d", dir.path("forged"), dir.path("out")}, 0, 20);
    EXPECT_EQ(r.status, 1) << prog << " " << length;
    EXPECT_EQ(afterMarks(r.out).substr(0, kBadInputLine.size()), kBadInputLine)
        << prog << " " << length;
    EXPECT_NE(r.err.find("header promises"), std::string::npos) << prog << ": " << r.err;
    Bytes out = readFile(dir.path("out"));
    ASSERT_GE(out.size(), plain.size()) << prog << " " << length;
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin())) << prog << " " << length;
  }
  // A stored length of 2^31 or more is negative in the format: the header itself is damaged.
  for (std::uint32_t length : {0x80000000u, 0xffffffffu}) {
    for (int i = 0; i < 4; ++i)
      packed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    writeFile(dir.path("forged"), packed);
    RunResult r = run(prog, {"d", dir.path("forged"), dir.path("out")}, 0, 20);
    EXPECT_EQ(r.status, 1) << prog << " " << length;
    EXPECT_NE(r.err.find("negative length"), std::string::npos) << prog << ": " << r.err;
    // The loop above leaves an output at this path, so a refused run must not leave that older
    // file behind either.
    EXPECT_FALSE(fileExists(dir.path("out"))) << prog << " " << length;
  }
}

void expectTooShortRefused(const std::string& prog) {
  ScratchDir dir;
  // Four zero bytes are refused too, so the length field alone is not a stream. The output counts
  // 0 bytes here, without the two bytes of value 5.
  for (const char* hex : {"", "09", "09 00 00", "00 00 00 00"}) {
    writeFile(dir.path("short"), fromHex(hex));
    RunResult r = run(prog, {"d", dir.path("short"), dir.path("out")});
    EXPECT_EQ(r.status, 1) << prog << " '" << hex << "'";
    EXPECT_EQ(
        withoutSeconds(r.out),
        kBadInputLine + reportLine(dir.path("short"), fromHex(hex).size(), dir.path("out"), 0))
        << prog << " '" << hex << "'";
    EXPECT_NE(r.err.find("too short"), std::string::npos) << prog << ": " << r.err;
  }
}

void expectHugeInputRefused(const std::string& prog) {
  ScratchDir dir;
  writeFile(dir.path("huge"), {});
  // 2^31 is one more than a signed 32-bit length can hold; the refusal must name the size and
  // leave no packed file.
  ASSERT_EQ(::truncate(dir.path("huge").c_str(), std::int64_t{1} << 31),
            0);  // sparse, no disk used
  RunResult r = run(prog, {"c", dir.path("huge"), dir.path("packed")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("2147483648"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(dir.path("packed")));
}

void expectSteps(const std::string& prog, const std::vector<Steps>& cases) {
  for (const Steps& k : cases) {
    ScratchDir dir;
    writeFile(dir.path("in"), k.plain);
    RunResult c = run(prog, {"c", dir.path("in"), dir.path("packed")});
    ASSERT_EQ(c.status, 0) << prog << " " << k.name;
    // The character after the marks must be the slash that starts the input path in the report
    // line, so one mark too many fails as well.
    EXPECT_EQ(c.out.substr(0, k.marks + 1), std::string(k.marks, '>') + "/")
        << prog << " " << k.name;
    RunResult d = run(prog, {"d", dir.path("packed"), dir.path("out")});
    ASSERT_EQ(d.status, 0) << prog << " " << k.name;
    EXPECT_EQ(d.out.substr(0, k.marks + kSuccessLine.size()),
              std::string(k.marks, '>') + kSuccessLine)
        << prog << " " << k.name;
    EXPECT_EQ(readFile(dir.path("out")), k.plain) << prog << " " << k.name;
  }
}

void expectMatchPastBlockEndRefused(const std::string& prog) {
  ScratchDir dir;
  writeFile(dir.path("in"), Bytes(20, 'x'));
  ASSERT_EQ(run(prog, {"c", dir.path("in"), dir.path("packed")}).status, 0);
  Bytes packed = readFile(dir.path("packed"));
  // The stream was packed from 20 bytes. With its first byte set to 10, the match at byte 4 must
  // be reported as leaving its block, and no output file may remain.
  packed[0] = 10;
  writeFile(dir.path("forged"), packed);
  RunResult r = run(prog, {"d", dir.path("forged"), dir.path("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": " + dir.path("forged") +
                       " is damaged: the match at byte 4 reaches past the end of its block\n");
  EXPECT_FALSE(fileExists(dir.path("out")));
}

void expectBlockBoundaryRoundTrips(const std::string& prog) {
  // 64 MiB is no multiple of 4,093: byte 67,108,864 is pattern[36], so the repeat runs on across
  // that point, and the 5,000 extra bytes cover more than one whole period beyond it.
  Bytes pattern = randomBytes(4093, 11);
  for (std::size_t size :
       {std::size_t{64} << 20, (std::size_t{64} << 20) + 1, (std::size_t{64} << 20) + 5000}) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = pattern[i % pattern.size()];
    expectRoundTripOf(prog, data);
  }
}

void expectLargeRoundTrips(const std::string& prog) {
  const std::size_t most = std::size_t{150} << 20;
  const Bytes large = largeSample(most);
  for (std::size_t size : {std::size_t{64} << 20, (std::size_t{64} << 20) + 1, most})
    expectRoundTripOf(prog, Bytes(large.begin(), large.begin() + static_cast<long>(size)));
}

void expectMatchRoundTrips(const std::string& prog) {
  for (const auto& f : sampleFiles(8 << 20)) expectRoundTrip(prog, f);
  // Matches of every length up to 70,000 bytes, runs and random data; 8-bit counts halve often.
  expectRoundTripOf(prog, Bytes(70000, 'x'));
  expectRoundTripOf(prog, randomBytes(200000, 5));
  Bytes repeats;
  Bytes words = randomBytes(600, 3);
  for (std::uint32_t i = 0; repeats.size() < 300000; ++i) {
    // The start is at most 499 and the length at most 97, so a copy ends at 596 at the latest,
    // inside the 600 bytes. For i = 2 it takes 27 bytes from position 74.
    std::size_t from = (i * 37) % 500, len = 1 + (i * 13) % 97;
    repeats.insert(repeats.end(), words.begin() + static_cast<long>(from),
                   words.begin() + static_cast<long>(from + len));
  }
  expectRoundTripOf(prog, repeats);
}

}  // namespace testing_support
