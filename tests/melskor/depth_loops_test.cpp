// melskor codes with loops of its own (unrolled by depth, decisions without branches, rows from a
// pool). Over data that drives them to their edges they must write the stream of the shared
// bit-coder loops, which run the same model decision by decision, and read it back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "coders/bit_coder.hpp"
#include "core/files.hpp"
#include "context_counts/count_coder.hpp"
#include "melskor/melskor_model.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

// A sequence in which every pair of bytes occurs once (a cycle of all 65,536, closed).
Bytes everyPair() {
  Bytes out;
  int a[3] = {0, 0, 0};
  // Lyndon words of length 1 and 2 over 256 letters in lexicographic order.
  auto words = [&](auto&& self, int t, int p) -> void {
    if (t > 2) {
      if (2 % p == 0)
        for (int j = 1; j <= p; ++j) out.push_back(static_cast<std::uint8_t>(a[j]));
      return;
    }
    a[t] = a[t - p];
    self(self, t + 1, p);
    for (int j = a[t - p] + 1; j < 256; ++j) {
      a[t] = j;
      self(self, t + 1, t);
    }
  };
  words(words, 1, 1);
  out.push_back(out[0]);
  return out;
}

// Own: as the program chooses (built for LZCNT with BMI2 on this machine); OwnPlain: the build
// for processors without them.
enum class Loops { Own, OwnPlain, Shared };

Bytes run(Loops loops, bool compress, const std::string& from, const std::string& to) {
  core::InputFile in;
  core::OutputFile out;
  EXPECT_TRUE(in.open(from.c_str()));
  EXPECT_TRUE(out.open(to.c_str()));
  melskor::Order2Model model;
  switch (loops) {
    case Loops::Own:
      compress ? melskor::compressCounts(in, out, model)
               : melskor::decompressCounts(in, out, model);
      break;
    case Loops::OwnPlain:
      compress ? melskor::compressDepthPlain(in, out, model)
               : melskor::decompressDepthPlain(in, out, model, nullptr);
      break;
    case Loops::Shared:
      compress ? core::compressBytes(in, out, model) : core::decompressBytes(in, out, model);
      break;
  }
  out.close();
  return readFile(to);  // the model's tables go back to the system with it
}

TEST(MelskorLoops, WriteAndReadTheSharedLoopsStream) {
  Bytes data = randomBytes(60000, 5);  // a new context nearly every byte, wide shifts
  // Long runs drive predictions to 0 and 4095; the first byte after one is coded against them
  // (a 1 coded with p = 0 leaves a width of 0 and 32 shifts).
  data.insert(data.end(), 70000, 0);
  data.push_back(0xff);
  data.insert(data.end(), 5000, 0xff);
  data.push_back(0);
  // Every pair of bytes, so that all 65,536 contexts take a row from the pool.
  Bytes pairs = everyPair();
  ASSERT_EQ(pairs.size(), 65537u);
  data.insert(data.end(), pairs.begin(), pairs.end());
  ScratchDir dir;
  writeFile(dir.path("data"), data);

  Bytes own = run(Loops::Own, true, dir.path("data"), dir.path("own"));
  Bytes shared = run(Loops::Shared, true, dir.path("data"), dir.path("shared"));
  ASSERT_EQ(own, shared);
  EXPECT_EQ(run(Loops::OwnPlain, true, dir.path("data"), dir.path("plain")), own);
  EXPECT_EQ(run(Loops::Own, false, dir.path("own"), dir.path("back")), data);
  EXPECT_EQ(run(Loops::OwnPlain, false, dir.path("own"), dir.path("backPlain")), data);

  // A cut stream: the end rule stops both decoders at the same byte with the same verdict.
  writeFile(dir.path("cut"), Bytes(own.begin(), own.begin() + own.size() / 2));
  EXPECT_EQ(run(Loops::Own, false, dir.path("cut"), dir.path("cutOwn")),
            run(Loops::Shared, false, dir.path("cut"), dir.path("cutShared")));
}

// The decoder tops up its stream bits from a reservoir and takes the last bits of the file,
// and a 1 coded with the prediction 0 (32 shifts), shift by shift. Streams cut at every length
// near either end, and near such a decision, must end as the shared loops end them: the same
// bytes and the same verdict (the bad-input verdict appends 05 05).
TEST(MelskorLoops, CutStreamsEndAsInTheSharedLoops) {
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes text = fromText("the stream of a short text, with a few words said twice: a few words");
  Bytes zerosThenOne(70000, 0);  // predictions reach 0, then a 1 ends the file
  zerosThenOne.push_back(0x80);
  Bytes mixed = randomBytes(3000, 11);
  mixed.insert(mixed.end(), text.begin(), text.end());
  std::vector<Case> cases = {{"text", text}, {"zeros then a one", zerosThenOne}, {"mixed", mixed}};
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.path("data"), c.data);
    Bytes stream = run(Loops::Own, true, dir.path("data"), dir.path("stream"));
    ASSERT_EQ(run(Loops::Own, false, dir.path("stream"), dir.path("back")), c.data);
    std::vector<std::size_t> cuts;
    for (std::size_t n = 0; n <= stream.size(); ++n)
      if (n < 12 || n + 12 > stream.size()) cuts.push_back(n);
    for (std::size_t n : cuts) {
      SCOPED_TRACE(n);
      writeFile(dir.path("cut"), Bytes(stream.begin(), stream.begin() + n));
      EXPECT_EQ(run(Loops::Own, false, dir.path("cut"), dir.path("own")),
                run(Loops::Shared, false, dir.path("cut"), dir.path("shared")));
    }
  }
}

}  // namespace
