// The multi-symbol coder against a plain one-bit-at-a-time coder, and its end-of-input rule.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ondrel/frequency_model.hpp"
#include "ondrel/multi_symbol_coder.hpp"
#include "tests/core/coder_files.hpp"
#include "tests/ondrel/plain_model.hpp"

using namespace testing_support;
using ondrel_testing::PlainContext;

namespace {

// A fixed table of 257 shares for the coder, searched linearly.
struct FixedTable {
  std::uint16_t sums[258];

  explicit FixedTable(const std::vector<int>& counts) {  // counts of the indices 1..257
    unsigned sum = 0;
    sums[257] = 0;
    for (int i = 257; i >= 1; --i) {
      sum += static_cast<unsigned>(counts[static_cast<std::size_t>(i - 1)]);
      sums[i - 1] = static_cast<std::uint16_t>(sum);
    }
  }
  std::uint16_t cumFreq(int i) const { return sums[i]; }
  int firstCumAtMost(std::uint32_t x, std::uint32_t range) const {
    int s = 1;
    while (sums[s] > (x - 1) / range) ++s;
    return s;
  }
};

std::vector<int> counts(int first, int second, int rest) {
  std::vector<int> c(257, rest);
  c[0] = first;
  c[1] = second;
  return c;
}

// The coder exactly as it is described: one renormalisation step and one bit at a time.
struct PlainEncoder {
  int low = 0, high = 65535, pending = 0, buffer = 0, bitsLeft = 8;
  Bytes out;

  void emit(int bit) {
    buffer >>= 1;
    if (bit) buffer |= 0x80;
    if (--bitsLeft == 0) {
      out.push_back(static_cast<std::uint8_t>(buffer & 0xff));
      bitsLeft = 8;
    }
  }
  void emitPlusPending(int bit) {
    emit(bit);
    for (; pending > 0; --pending) emit(1 - bit);
  }
  void code(int s, const std::uint16_t* cum) {
    int range = high - low + 1;
    high = low + range * cum[s - 1] / cum[0] - 1;
    low = low + range * cum[s] / cum[0];
    for (;;) {
      if (high < 32768) {
        emitPlusPending(0);
      } else if (low >= 32768) {
        emitPlusPending(1);
        low -= 32768;
        high -= 32768;
      } else if (low >= 16384 && high < 49152) {
        ++pending;
        low -= 16384;
        high -= 16384;
      } else {
        break;
      }
      low = 2 * low;
      high = 2 * high + 1;
    }
  }
  Bytes finish() {
    ++pending;
    emitPlusPending(low < 16384 ? 0 : 1);
    out.push_back(static_cast<std::uint8_t>((buffer & 0xff) >> bitsLeft));
    return out;
  }
};

// Symbols to code: drawn from the table's own shares, so long and short codes both occur.
std::vector<int> drawSymbols(const FixedTable& t, int n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, t.cumFreq(0) - 1);
  std::vector<int> symbols;
  for (int k = 0; k < n; ++k) {
    int r = pick(rng);
    int s = 1;
    while (t.cumFreq(s) > r) ++s;
    symbols.push_back(s == 257 ? 1 : s);
  }
  return symbols;
}

TEST(OndrelCoder, FixedTablesGiveThePlainCodersBytesAndDecodeBack) {
  const struct {
    const char* name;
    std::vector<int> counts;
  } tables[] = {
      {"start state", counts(1, 1, 1)},
      {"one symbol almost certain", counts(16383 - 256, 1, 1)},  // shares of 1 in 16383
      {"two even halves", counts(4000, 4000, 1)},
      // index 2 owns the middle half of every interval: long runs of pending bits
      {"middle half", counts(255, 510, 1)},
      {"skewed", counts(9000, 3000, 20)},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    FixedTable table(t.counts);
    std::vector<int> symbols = drawSymbols(table, 5000, 3);
    if (std::string(t.name) == "middle half") symbols.assign(300, 2);
    symbols.push_back(ondrel::EofSymbol);

    PlainEncoder plain;
    for (int s : symbols) plain.code(s, table.sums);
    Bytes expected = plain.finish();
    Bytes stream = encodeToBytes([&](core::OutputFile& out) {
      ondrel::MultiSymbolCoder coder;
      coder.startEncoding(out);
      for (int s : symbols) coder.codeSymbol(s, table);
      coder.finishEncoding();
    });
    ASSERT_EQ(toHex(stream), toHex(expected));

    decodeFromBytes(stream, [&](core::InputFile& in) {
      ondrel::MultiSymbolCoder coder;
      coder.startDecoding(in);
      for (std::size_t k = 0; k < symbols.size(); ++k)
        ASSERT_EQ(coder.codeSymbol(-1, table), symbols[k]) << k;
    });
  }
}

// Decodes the stream with the table and checks its end: "symbols" if other symbols came out,
// otherwise the trailing bytes, or "refused".
std::string decodedEnd(const Bytes& stream, const FixedTable& table, const std::vector<int>& symbols) {
  std::string result;
  try {
    decodeFromBytes(stream, [&](core::InputFile& in) {
      ondrel::MultiSymbolCoder coder;
      coder.startDecoding(in);
      for (int s : symbols)
        if (coder.codeSymbol(-1, table) != s) {
          result = "symbols";
          return;
        }
      result = std::to_string(coder.finishDecoding());
    });
  } catch (const core::Failure& f) {
    EXPECT_TRUE(f.abandoned);
    EXPECT_STREQ(f.message, "Error in input file");
    result = "refused";
  }
  return result;
}

// The end of a stream, from the state after the end-of-file symbol: the finish's bit and the
// opposite bits owed, then the pad to the byte's end; the decoder reads 14 bits past the finish,
// so the file must be exactly as long as that leaves. Streams that end on every bit position of
// a byte, after long and short runs of pending bits.
TEST(OndrelCoder, TheDecoderKnowsWhereTheStreamEnds) {
  const FixedTable tables[] = {FixedTable(counts(1, 1, 1)), FixedTable(counts(255, 510, 1)),
                               FixedTable(counts(9000, 3000, 20))};
  std::set<std::size_t> padBits;
  for (const FixedTable& table : tables) {
    for (int n = 0; n < 40; ++n) {
      SCOPED_TRACE(n);
      std::vector<int> symbols = drawSymbols(table, n, static_cast<std::uint32_t>(n));
      if (&table == &tables[1]) symbols.assign(static_cast<std::size_t>(n) * 7, 2);  // straddles only
      symbols.push_back(ondrel::EofSymbol);
      PlainEncoder plain;
      for (int s : symbols) plain.code(s, table.sums);
      const Bytes stream = plain.finish();
      padBits.insert(static_cast<std::size_t>(plain.bitsLeft));
      ASSERT_EQ(decodedEnd(stream, table, symbols), "0");
      for (const Bytes& extra : {Bytes(1, 0), Bytes(2, 0xff), randomBytes(20, static_cast<std::uint32_t>(n))}) {
        Bytes extended = stream;
        extended.insert(extended.end(), extra.begin(), extra.end());
        EXPECT_EQ(decodedEnd(extended, table, symbols), std::to_string(extra.size()));
      }
      EXPECT_NE(decodedEnd(Bytes(stream.begin(), stream.end() - 1), table, symbols), "0");
      // The top bit of the last byte is always pad; each bit below it, pad or finish, either
      // decodes other symbols or is refused.
      for (int bit = 0; bit < 8; ++bit) {
        Bytes other = stream;
        other.back() ^= static_cast<std::uint8_t>(1 << bit);
        std::string end = decodedEnd(other, table, symbols);
        EXPECT_TRUE(end == "refused" || (end == "symbols" && bit < 7)) << bit << " " << end;
      }
    }
  }
  EXPECT_EQ(padBits.size(), 8u);  // the finish ended on every position of a byte
}

TEST(OndrelCoder, AdaptiveTablesGiveThePlainCodersBytes) {
  // The program's own use: one adaptive context, with halvings, against the plain pair.
  std::mt19937 rng(5);
  std::geometric_distribution<int> geometric(0.05);
  std::vector<int> bytes;
  for (int k = 0; k < 40000; ++k) bytes.push_back((std::min(geometric(rng), 255) * 71) & 0xff);

  PlainContext plainModel;
  PlainEncoder plain;
  for (int c : bytes) {
    int s = plainModel.charToIndex[c];
    plain.code(s, plainModel.cumFreq);
    plainModel.update(s);
  }
  plain.code(ondrel::EofSymbol, plainModel.cumFreq);
  Bytes expected = plain.finish();

  std::vector<ondrel::ContextModel> model(1);
  Bytes stream = encodeToBytes([&](core::OutputFile& out) {
    ondrel::MultiSymbolCoder coder;
    coder.startEncoding(out);
    for (int c : bytes) {
      int s = model[0].charToIndex(c);
      coder.codeSymbol(s, model[0]);
      ondrel::updateModel(model[0], s);
    }
    coder.codeSymbol(ondrel::EofSymbol, model[0]);
    coder.finishEncoding();
  });
  EXPECT_EQ(toHex(stream), toHex(expected));
}

TEST(OndrelCoder, TheProgramsStreamOfARealFileIsThePlainCoders) {
  // Order-2 contexts of the plain model, made as they are first reached.
  Bytes plain;
  for (const auto& f : sampleFiles(2 << 20)) {
    Bytes data = readFile(f);
    plain.insert(plain.end(), data.begin(),
                 data.begin() + std::min<std::size_t>(data.size(), 150000));
  }
  ASSERT_FALSE(plain.empty());
  std::map<int, PlainContext> contexts;
  PlainEncoder expected;
  int context = 0;
  for (std::uint8_t c : plain) {
    PlainContext& m = contexts[context];
    int s = m.charToIndex[c];
    expected.code(s, m.cumFreq);
    m.update(s);
    context = ((context << 8) | c) & 0xffff;
  }
  expected.code(ondrel::EofSymbol, contexts[context].cumFreq);

  ScratchDir dir;
  writeFile(dir.path("plain"), plain);
  ASSERT_EQ(run("ondrel", {"c", dir.path("plain"), dir.path("packed")}).status, 0);
  EXPECT_TRUE(readFile(dir.path("packed")) == expected.finish());
}

TEST(OndrelCoder, FloorDivideIsExactAtAndAroundEveryMultiple) {
  // The narrowing divides products range * cumFreq (below 2^30) by table totals (257..16383);
  // whole quotients and their neighbours are where a rounded product could go wrong.
  for (std::uint32_t d = 257; d <= 16383; ++d) {
    const double perD = 1.0 / d;
    const std::uint32_t top = ((1u << 30) - 1) / d;
    for (std::uint32_t q = 1; q <= top; q += (top - q < 64 || q < 64) ? 1 : 509) {
      const std::uint32_t x = q * d;
      ASSERT_EQ(ondrel::floorDivide(x, perD), q) << x << " / " << d;
      ASSERT_EQ(ondrel::floorDivide(x - 1, perD), q - 1) << x - 1 << " / " << d;
      ASSERT_EQ(ondrel::floorDivide(x + d - 1, perD), q) << x + d - 1 << " / " << d;
    }
  }
}

// Bytes of an empty input are all 1-bits: with the start table every symbol is index 1 and
// takes eight bits, so the start reads two bytes past the end and each symbol one more.
void decodeFromNothing(int symbols) {
  decodeFromBytes({}, [&](core::InputFile& in) {
    FixedTable table(counts(1, 1, 1));
    ondrel::MultiSymbolCoder coder;
    coder.startDecoding(in);
    for (int k = 0; k < symbols; ++k)
      if (coder.codeSymbol(-1, table) != 1) std::exit(3);
  });
}

TEST(OndrelCoder, FourteenReadsPastTheEndAreToleratedAndTheFifteenthFails) {
  decodeFromNothing(12);  // reads 1 to 14 past the end
  try {
    decodeFromNothing(13);
    ADD_FAILURE() << "a fifteenth read past the end was taken";
  } catch (const core::Failure& f) {
    EXPECT_TRUE(f.abandoned);
    EXPECT_STREQ(f.message, "Error in input file");
  }
}

}  // namespace
