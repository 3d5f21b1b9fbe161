// The count programs' decoder against the bit coder's decompressing loop: on streams that the
// coder wrote, cut short, damaged or foreign, both must write the same bytes and reach the same
// verdict. The model predicts from a fixed random table that includes the extreme predictions,
// so that decisions shift from none to all 32 bits.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/bit_coder.hpp"
#include "core/files.hpp"
#include "programs/melskor/count_coder.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

struct TableModel {
  const std::uint16_t* table;
  std::uint32_t context = 0;  // last byte * 256 + c0
  std::uint32_t c0 = 1;
  unsigned predict() const { return table[context | c0]; }
  void update(int y) { c0 = 2 * c0 + static_cast<std::uint32_t>(y); }
  void byteUpdate(std::uint8_t b) {
    c0 = 1;
    context = std::uint32_t{b} << 8;
  }
};

std::vector<std::uint16_t> makeTable(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint16_t> table(65536);
  for (auto& p : table) {
    switch (random() % 8) {
      case 0: p = 0; break;
      case 1: p = 4095; break;
      case 2: p = static_cast<std::uint16_t>(random() % 8); break;
      default: p = static_cast<std::uint16_t>(random() % 4096); break;
    }
  }
  return table;
}

Bytes encode(const Bytes& data, const std::vector<std::uint16_t>& table) {
  struct Sink {
    Bytes bytes;
    void put(std::uint8_t b) { bytes.push_back(b); }
  } sink;
  TableModel model{table.data()};
  core::BitCoder<Sink> coder;
  coder.initCompress(sink);
  for (std::uint8_t b : data) {
    for (int i = 7; i >= 0; --i) {
      int y = (b >> i) & 1;
      coder.encodeBit(y, model.predict());
      model.update(y);
    }
    model.byteUpdate(b);
  }
  coder.flush(model.predict());
  return sink.bytes;
}

template <class Loop>
std::pair<core::RunStatus, Bytes> decode(Loop loop, const std::string& path,
                                         const std::vector<std::uint16_t>& table,
                                         const ScratchDir& dir) {
  core::InputFile in;
  core::OutputFile out;
  EXPECT_TRUE(in.open(path.c_str()));
  std::string outPath = dir.path("out");
  EXPECT_TRUE(out.open(outPath.c_str()));
  TableModel model{table.data()};
  core::RunStatus status = loop(in, out, model);
  out.close();
  return {status, readFile(outPath)};
}

void expectSameDecoding(const Bytes& stream, const std::vector<std::uint16_t>& table) {
  ScratchDir dir;
  writeFile(dir.path("stream"), stream);
  auto shared = [](core::InputFile& in, core::OutputFile& out, TableModel& model) {
    return core::decompressBytes(in, out, model);
  };
  auto expected = decode(shared, dir.path("stream"), table, dir);
  // Both builds of the loop: the plain one and the one chosen for this processor.
  EXPECT_EQ(decode(melskor::decompressPlain<TableModel>, dir.path("stream"), table, dir),
            expected);
  EXPECT_EQ(decode(melskor::decompressCounts<TableModel>, dir.path("stream"), table, dir),
            expected);
}

TEST(CarryDecoder, SameBytesAndVerdictsAsTheBitCoder) {
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<std::uint16_t> table = makeTable(seed);
    std::mt19937 random(seed);
    Bytes data = randomBytes(seed * 37 % 700, seed);
    if (seed % 3 == 0) data.assign(data.size(), 0);
    Bytes stream = encode(data, table);
    expectSameDecoding(stream, table);
    // Cut short, one bit flipped, bytes appended (then zeros), and foreign bytes and zeros of a
    // few lengths.
    expectSameDecoding(Bytes(stream.begin(), stream.begin() + random() % (stream.size() + 1)),
                       table);
    Bytes flipped = stream;
    flipped[random() % flipped.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    expectSameDecoding(flipped, table);
    Bytes longer = stream;
    longer.push_back(static_cast<std::uint8_t>(random()));
    expectSameDecoding(longer, table);
    longer.insert(longer.end(), seed % 6, 0);
    expectSameDecoding(longer, table);
    expectSameDecoding(randomBytes(seed % 9, seed + 1000), table);
    expectSameDecoding(Bytes(seed % 12, 0), table);
  }
}

}  // namespace
