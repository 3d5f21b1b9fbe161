// drunel's decoding step and the layout of its table of the other bits, against the coder's
// decodeBit with the models' predict and update and against the encoder's model, on small
// tables where contexts recur, counts reach their limit and both bits of a step share a group.

#include "drunel/byte_decoding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "history_counts/length_framing.hpp"
#include "tests/core/coder_files.hpp"

namespace {


// Short patterns repeated, long runs of one byte and of two alternating ones, and noise.
std::vector<std::uint8_t> testBytes() {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < 30000) {
    unsigned width = 1 + rng() % 6, repeats = 1 + rng() % 30;
    std::uint8_t pattern[6];
    for (auto& b : pattern) b = static_cast<std::uint8_t>(rng());
    for (unsigned r = 0; r < repeats; ++r) bytes.insert(bytes.end(), pattern, pattern + width);
  }
  bytes.insert(bytes.end(), 3000, 0xff);
  for (int i = 0; i < 3000; ++i) bytes.push_back(i & 1 ? 0x80 : 0x7f);
  for (int i = 0; i < 2000; ++i) bytes.push_back(static_cast<std::uint8_t>(rng()));
  return bytes;
}

template <class FirstModel, class OtherModel>
struct Models {
  FirstModel first;
  OtherModel other;

  // predict and update for bit j of a byte, 7 down to 0, with the coder's call in between.
  template <class Code>
  int codeBit(int j, const Code& code) {
    if (j == 7) {
      int y = code(first.predict());
      first.update(y);
      return y;
    }
    int y = code(other.predict());
    other.update(y);
    return y;
  }
};

// The encoder's model writes the stream; the decoder's, stepped from the ninth byte, reads it.
template <unsigned FirstBits, bool FirstPooled, unsigned OtherBits>
void expectSteppedAsBitByBit() {
  using First = drunok::HistoryModel<drunok::CountRule::HalveRaised, FirstBits, FirstPooled>;
  using Other = drunok::HistoryModel<drunok::CountRule::HalveRaised, OtherBits>;
  using FirstRead = drunok::NewestFirstModel<drunok::CountRule::HalveRaised, FirstBits, FirstPooled>;
  using OtherRead = drunok::NewestFirstModel<drunok::CountRule::HalveRaised, OtherBits>;
  using Step = drunel::ByteDecoding<FirstRead, OtherRead, drunok::Decoder>;
  std::vector<std::uint8_t> bytes = testBytes();
  Models<First, Other> written;
  testing_support::Bytes stream = testing_support::encodeToBytes([&](core::OutputFile& out) {
    drunok::Encoder coder;
    coder.initCompress(out);
    for (std::uint8_t c : bytes)
      for (int j = 7; j >= 0; --j)
        written.codeBit(j, [&](unsigned p) {
          coder.encodeBit((c >> j) & 1, p);
          return (c >> j) & 1;
        });
    coder.flush();
  });

  Models<FirstRead, OtherRead> read;
  std::vector<std::uint8_t> decoded;
  testing_support::decodeFromBytes(stream, [&](core::InputFile& in) {
    drunok::Decoder coder;
    coder.initDecompress(in);
    // Both models are steady after 9 bytes; the step is left and taken up again.
    while (decoded.size() < 9) {
      unsigned c = 0;
      for (int j = 7; j >= 0; --j)
        c = 2 * c + read.codeBit(j, [&](unsigned p) { return coder.decodeBit(p); });
      decoded.push_back(static_cast<std::uint8_t>(c));
    }
    for (std::size_t end : {std::size_t{5000}, std::size_t{5001}, bytes.size()}) {
      Step d = Step::begin(read.first, read.other, coder);
      while (decoded.size() < end) decoded.push_back(d.byte());
      d.end(read.first, read.other, coder);
    }
  });
  ASSERT_EQ(decoded, bytes);
  EXPECT_EQ(read.first.recent1, FirstRead::reversed(written.first.history1));
  EXPECT_EQ(read.first.recent0, FirstRead::reversed(written.first.history0));
  EXPECT_EQ(read.other.recent1, OtherRead::reversed(written.other.history1));
  EXPECT_EQ(read.other.recent0, OtherRead::reversed(written.other.history0));
  for (std::uint32_t i = 0; i < First::kTableBytes; ++i)
    ASSERT_EQ(read.first.count(i), written.first.count(i)) << "first bits, index " << i;
  for (std::uint32_t i = 0; i < Other::kTableBytes; ++i)
    ASSERT_EQ(read.other.count(i), written.other.count(i)) << "other bits, index " << i;
}

TEST(ByteDecoding, DecodesAsBitByBitDecoding) {
  expectSteppedAsBitByBit<8, false, 12>();
  expectSteppedAsBitByBit<8, true, 24>();  // on pools of pages
}

}  // namespace
