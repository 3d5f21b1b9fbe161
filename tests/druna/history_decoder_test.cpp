// druna's own decoding loop against the bit coder's decoding loop with the same model, on
// valid, cut, damaged and foreign streams: the same bytes out, the same verdict and the same
// progress marks. Streams longer than the loop's buffer make it read on in chunks; cuts close to
// the end of the file move the point where it hands over to its step-by-step tail.

#include "druna/history_decoder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "coders/bit_coder.hpp"
#include "tests/support/run.hpp"

namespace {

using testing_support::Bytes;

struct Decoded {
  int status;
  Bytes bytes;
  std::uint64_t marks;
  std::uint64_t trailing;
};

// Decodes the file with either loop; what they print (marks, verdict) goes nowhere.
Decoded decode(const std::string& packed, const std::string& outPath, bool ownLoop) {
  core::InputFile in;
  core::OutputFile out;
  EXPECT_TRUE(in.open(packed.c_str()));
  EXPECT_TRUE(out.open(outPath.c_str()));
  auto pages = druna::BitHistoryModel::makePages();
  druna::BitHistoryModel model(pages);
  core::ProgressBar bar;
  std::fflush(stdout);
  const int saved = ::dup(1);
  std::FILE* null = std::fopen("/dev/null", "w");
  ::dup2(::fileno(null), 1);
  core::Run run;
  core::beginForFile(bar, run, in, core::ProgressStyle::Plain);
  // A mark whenever the bytes fetched pass the marks so far: the count of marks follows the
  // decoder's fetch count byte by byte.
  bar.step = 1;
  std::uint64_t trailing = 99;
  const core::RunStatus status = ownLoop ? druna::decodeHistoryStream(in, out, model, bar, &trailing)
                                         : core::decompressBytes(in, out, model, &bar, &trailing);
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::fclose(null);
  out.close();
  return {status, testing_support::readFile(outPath), bar.marks, trailing};
}

void expectSameDecoding(const testing_support::ScratchDir& dir, const Bytes& stream,
                        const std::string& what) {
  testing_support::writeFile(dir.path("packed"), stream);
  const Decoded plain = decode(dir.path("packed"), dir.path("plain"), false);
  const Decoded own = decode(dir.path("packed"), dir.path("own"), true);
  EXPECT_EQ(own.status, plain.status) << what;
  EXPECT_EQ(own.marks, plain.marks) << what;
  EXPECT_EQ(own.trailing, plain.trailing) << what;
  ASSERT_EQ(own.bytes.size(), plain.bytes.size()) << what;
  EXPECT_TRUE(own.bytes == plain.bytes) << what;
}

Bytes compressed(const testing_support::ScratchDir& dir, const Bytes& plain) {
  testing_support::writeFile(dir.path("in"), plain);
  EXPECT_EQ(testing_support::run("druna", {"c", dir.path("in"), dir.path("c")}).status, 0);
  return testing_support::readFile(dir.path("c"));
}

TEST(HistoryDecoder, DecodesAsTheCoderLoop) {
  testing_support::ScratchDir dir;
  const Bytes text = testing_support::numberedLines(60000, "line ", 7919, 1000, " of some text\n");
  // Random data keeps the stream as long as its input: several chunks of the loop's buffer.
  const Bytes random =
      compressed(dir, testing_support::randomBytes(3 * druna::CodeBuffer::kSize, 4));
  const Bytes packed = compressed(dir, text);
  ASSERT_GT(random.size(), 2 * druna::CodeBuffer::kSize);

  // Streams shorter than the coder's first read: their bytes stay in the code value while
  // zeros are read past the end.
  for (const char* hex : {"", "20", "ff", "ff ff", "ff ff ff", "7f ff ff", "55 aa 55", "80 00 01"})
    expectSameDecoding(dir, testing_support::fromHex(hex), std::string("stream ") + hex);
  expectSameDecoding(dir, testing_support::fromHex("8f 60"), "the stream of 'a'");
  expectSameDecoding(dir, packed, "text");
  expectSameDecoding(dir, random, "random");
  expectSameDecoding(dir, Bytes(3000, 0x00), "zeros");
  expectSameDecoding(dir, Bytes(3000, 0xff), "ones");
  expectSameDecoding(dir, testing_support::randomBytes(20000, 8), "foreign");

  // Cut at every length near the start and near the end, and where a chunk ends.
  std::vector<std::size_t> cuts;
  for (std::size_t n = 1; n <= 40; ++n) {
    cuts.push_back(n);
    cuts.push_back(packed.size() - n);
  }
  for (std::size_t n : cuts)
    expectSameDecoding(dir, Bytes(packed.begin(), packed.begin() + static_cast<long>(n)),
                       "text cut to " + std::to_string(n));
  for (std::size_t n : {druna::CodeBuffer::kSize - 13, druna::CodeBuffer::kSize,
                        druna::CodeBuffer::kSize + 5, random.size() - 3})
    expectSameDecoding(dir, Bytes(random.begin(), random.begin() + static_cast<long>(n)),
                       "random cut to " + std::to_string(n));

  // Zero bytes after whole streams: the verdict counts them as trailing data in both loops.
  for (std::size_t n = 1; n <= 4; ++n) {
    for (const Bytes* whole : {&packed, &random}) {
      Bytes padded = *whole;
      padded.insert(padded.end(), n, 0);
      expectSameDecoding(dir, padded, std::to_string(n) + " zero bytes appended");
    }
  }

  Bytes flipped = packed;
  for (std::size_t i = 100; i < flipped.size(); i += 997) flipped[i] ^= 0x24;
  expectSameDecoding(dir, flipped, "flipped");
}

}  // namespace
