// drunok's successor alphabet must be the one its data gives: the compressor lists exactly the
// pairs of byte values that occur. Streams coded here with an alphabet that lists more are
// refused once the data has been decoded.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "coders/byte_coder.hpp"
#include "core/length_header.hpp"
#include "core/tables.hpp"
#include "drunok/successor_alphabet.hpp"
#include "history_counts/history_model.hpp"
#include "tests/core/coder_files.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

constexpr unsigned kBits = 23;  // option 0
using Model = drunok::HistoryModel<drunok::CountRule::HalveOld, kBits>;

// The stream of data under option 0, coded a bit at a time as the compressor codes it: the
// alphabet section from `listed` (256 x 256 flags, (p, c) set if c is listed after p), with the
// value `bare` flagged as listed even if it has no successors, then the ranks of the bytes
// among the listed successors.
Bytes streamListing(const Bytes& data, const std::vector<bool>& listed, unsigned bare = 256) {
  return encodeToBytes([&](core::OutputFile& out) {
    core::writeLengthHeader(out, static_cast<std::uint32_t>(data.size()));
    out.put(kBits);
    core::ByteCoder<core::ShiftRule::SettleAll> coder;
    coder.initCompress(out);
    Model model;
    auto code = [&](int y) {
      coder.encodeBit(y, model.predict());
      model.update(y);
    };
    std::vector<unsigned> rank(256 * 256), count(256);
    for (unsigned p = 0; p < 256; ++p) {
      bool any = p == bare;
      for (unsigned c = 0; c < 256; ++c) any = any || listed[p << 8 | c];
      code(any);
      if (!any) continue;
      for (unsigned c = 0; c < 256; ++c) {
        code(listed[p << 8 | c]);
        if (listed[p << 8 | c]) rank[p << 8 | c] = count[p]++;
      }
    }
    for (std::uint32_t i = 0; i < 4; ++i) model.count(i) = 0;
    unsigned context = 0;
    for (std::uint8_t c : data) {
      for (int j = static_cast<int>(drunok::rankWidth(count[context])) - 1; j >= 0; --j)
        code(static_cast<int>(rank[context << 8 | c] >> j) & 1);
      context = c;
    }
    coder.flush();
  });
}

std::vector<bool> pairsOf(const Bytes& data) {
  std::vector<bool> listed(256 * 256);
  unsigned p = 0;
  for (std::uint8_t c : data) {
    listed[p << 8 | c] = true;
    p = c;
  }
  return listed;
}

TEST(DrunokAlphabet, SuccessorsTheDataNeverHasAreRefused) {
  ScratchDir dir;
  const Bytes data = fromText("an alphabet of successors, listed ahead of the data it codes");
  writeFile(dir.path("plain"), data);
  ASSERT_EQ(run("drunok", {"c", "0", dir.path("plain"), dir.path("packed")}).status, 0);
  ASSERT_EQ(toHex(streamListing(data, pairsOf(data))), toHex(readFile(dir.path("packed"))));

  std::vector<bool> extra = pairsOf(data);
  extra['a' << 8 | 'z'] = true;  // listed, never used
  const struct {
    const char* what;
    Bytes stream;
    std::string message;
  } cases[] = {
      {"an extra successor", streamListing(data, extra),
       "damaged or truncated compressed data (its alphabet lists 122 after 97, which the data never has)"},
      {"a value listed without successors", streamListing(data, pairsOf(data), '~'),
       "is damaged: its successor alphabet lists a value with no successors"},
  };
  for (const auto& c : cases) {
    writeFile(dir.path("damaged"), c.stream);
    RunResult r = run("drunok", {"d", dir.path("damaged"), dir.path("out")});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err.rfind("drunok: " + dir.path("damaged"), 0), 0u) << c.what;
    EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(fileExists(dir.path("out"))) << c.what;
  }
}

}  // namespace
