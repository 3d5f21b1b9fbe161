/*
 * Builds test inputs in memory from a size and, in most cases, a seed, and keeps some of them on
 * disk as sample files. Generators that append whole words, runs or sections cut the excess at n,
 * while numberedLines keeps its last line whole. Each seeded generator owns its random state, so
 * earlier calls don't affect a result. SampleSet joins generated data with files found under
 * TEST_SOURCE_DIR; sampleFiles creates it once and filters it by size, while largeSample chains
 * the generators in memory.
 */
#include "tests/support/data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "tests/support/run.hpp"

namespace testing_support {

namespace {

// xorshift32, seeded so that seed 0 works too.
struct Random {
  std::uint32_t s;
  // The shifts and xors map 0 to 0, so a zero state would never leave zero; the + 1 makes seed 0
  // start from state 1. The odd multiplier spreads neighbouring seeds far apart.
  explicit Random(std::uint32_t seed) : s(seed * 2654435761u + 1) {}
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // n must not be 0, as it is the divisor; the result lies in 0 to n - 1.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  // Roughly log-uniform from lo to hi: short lengths often, long ones now and then.
  std::size_t length(std::size_t lo, std::size_t hi) {
    // The upper limit starts at lo and doubles up to 23 times, capped at hi; the result is then
    // drawn evenly between lo and that limit. With lo 8 and hi 300, three doublings give 8 to 64,
    // and six or more give 8 to 300.
    std::size_t top = lo;
    for (unsigned bits = below(24); bits > 0 && top < hi; --bits) top *= 2;
    top = std::min(top, hi);
    return lo + below(static_cast<std::uint32_t>(top - lo + 1));
  }
};

// Writes the low bytes of v, lowest first, and drops the rest; bytes must not exceed 8, since a
// shift by 64 or more is undefined.
void putLE(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes randomBytes(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t s = seed * 2654435761u + 1;
  for (auto& v : b) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    v = static_cast<std::uint8_t>(s >> 24);
  }
  return b;
}

// The list must hold at least one non-empty string: an empty list divides by zero, and a list of
// empty strings never reaches n.
Bytes textLike(std::size_t n, std::uint32_t seed, const std::vector<std::string>& words) {
  Bytes text;
  std::uint32_t s = seed;
  while (text.size() < n) {
    s = s * 1103515245 + 12345;
    // The low bits of this kind of generator repeat after short periods, so the word is chosen
    // from bit 16 upwards.
    const std::string& word = words[(s >> 16) % words.size()];
    text.insert(text.end(), word.begin(),
                word.begin() + static_cast<long>(std::min(word.size(), n - text.size())));
  }
  return text;
}

Bytes textLike(std::size_t n, std::uint32_t seed) {
  static const std::vector<std::string> words = {"the ",     "count ",    "of ",     "each ",
                                                 "context ", "predicts ", "a bit; ", "match ",
                                                 "length ",  "\n",        "block ",  "literal "};
  return textLike(n, seed, words);
}

// The product i * step wraps at 2^32, and modulus must not be 0. With step 7919 and modulus 1000
// the numbers run 0, 919, 838 and so on.
Bytes numberedLines(std::size_t n, const std::string& prefix, unsigned step, unsigned modulus,
                    const std::string& suffix) {
  Bytes text;
  for (unsigned i = 0; text.size() < n; ++i) {
    std::string line = prefix + std::to_string(i * step % modulus) + suffix;
    text.insert(text.end(), line.begin(), line.end());
  }
  return text;
}

// Each draw moves the one random state, so adding, removing or reordering a draw changes the data
// after it.
Bytes binaryLike(std::size_t n, std::uint32_t seed) {
  Random r(seed);
  Bytes out;
  out.reserve(n + 8192);
  std::uint64_t address = 0x401000;
  const Bytes strings = textLike(1 << 16, seed + 1);
  while (out.size() < n) {
    const std::uint32_t kind = r.below(16);
    if (kind < 9) {
      // A function: a burst of instructions, then a return and padding to 16 bytes.
      for (std::size_t k = r.length(8, 300); k > 0; --k) {
        const std::uint32_t reg = r.below(8);
        switch (r.below(8)) {
          case 0:
            out.insert(out.end(),
                       {0x48, 0x8b, static_cast<std::uint8_t>(0x40 + 8 * reg + r.below(8))});
            out.push_back(static_cast<std::uint8_t>(8 * r.below(16)));
            break;
          case 1:
            out.push_back(0xe8);
            // A displacement backwards, in two's complement: a draw of 256 is written as 00 ff ff
            // ff.
            putLE(out, static_cast<std::uint32_t>(-static_cast<std::int32_t>(r.below(1 << 16))), 4);
            break;
          case 2:
            out.push_back(static_cast<std::uint8_t>(0xb8 + reg));
            putLE(out, r.length(0, 1 << 20), 4);
            break;
          case 3:
            out.push_back(static_cast<std::uint8_t>((r.below(2) ? 0x50 : 0x58) + reg));
            break;
          case 4:
            out.insert(out.end(), {0x48, 0x8d, 0x05});
            address += r.below(64);
            putLE(out, address & 0xffffff, 4);
            break;
          case 5:
            out.push_back(static_cast<std::uint8_t>(0x70 + r.below(16)));
            out.push_back(static_cast<std::uint8_t>(r.next()));
            break;
          case 6:
            out.insert(out.end(),
                       {0x48, 0x89, static_cast<std::uint8_t>(0xc0 + 8 * reg + r.below(8))});
            break;
          default:
            out.insert(out.end(), {0x0f, static_cast<std::uint8_t>(0x80 + r.below(16))});
            putLE(out, r.below(4096), 4);
            break;
        }
      }
      out.push_back(0xc3);
      while (out.size() % 16 != 0) out.push_back(r.below(4) ? 0x90 : 0xcc);
    } else if (kind < 11) {
      // A table of 32-bit integers near a base value.
      const std::uint32_t base = r.below(2) ? 0 : r.next() >> 8, spread = 1u << r.below(20);
      for (std::size_t k = r.length(16, 512); k > 0; --k) putLE(out, base + r.below(spread), 4);
    } else if (kind == 11) {
      out.insert(out.end(), r.length(8, 4096), 0);
    } else if (kind == 12) {
      // Names: words of the string table, each ended by a zero byte.
      std::size_t from = r.below(static_cast<std::uint32_t>(strings.size() - 2048));
      for (std::size_t k = from, end = from + r.length(16, 2000); k < end; ++k)
        out.push_back(strings[k] == ' ' || strings[k] == '\n' ? 0 : strings[k]);
    } else if (kind == 13) {
      // Pointers into a 64-bit address space, rising.
      std::uint64_t pointer = 0x00007f0000000000ull + (std::uint64_t{r.next()} << 8);
      for (std::size_t k = r.length(4, 256); k > 0; --k) putLE(out, pointer += 8 * r.below(64), 8);
    } else {
      // Relocation-like records: a rising offset, a small type and an addend.
      std::uint64_t offset = address;
      // A record takes 24 bytes; the offset rises by 8 to 64 each time, and about two addends in
      // three are 0.
      for (std::size_t k = r.length(4, 400); k > 0; --k) {
        putLE(out, offset += 8 * (1 + r.below(8)), 8);
        putLE(out, std::uint64_t{r.below(40)} << 32 | r.below(7), 8);
        putLE(out, r.below(3) ? 0 : r.below(1 << 16), 8);
      }
    }
  }
  out.resize(n);
  return out;
}

Bytes byteRuns(std::size_t n, std::uint32_t seed) {
  Random r(seed);
  Bytes out;
  out.reserve(n);
  const std::uint8_t common[] = {0x00, 0xff, 'a', ' '};
  while (out.size() < n) {
    std::uint8_t value = r.below(2) ? common[r.below(4)] : static_cast<std::uint8_t>(r.next());
    out.insert(out.end(), std::min(r.length(1, 70000), n - out.size()), value);
  }
  return out;
}

Bytes everyByteValue(std::size_t rounds) {
  Bytes out;
  for (std::size_t k = 0; k < rounds; ++k)
    for (int b = 0; b < 256; ++b) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

Bytes longRangeRepeats(std::size_t n, std::uint32_t seed) {
  Random r(seed);
  // The random start gives the first copy something to refer to, and keeps the range of its
  // distance draw above 0.
  Bytes out = randomBytes(std::min<std::size_t>(n, 1 << 16), seed);
  out.reserve(n);
  while (out.size() < n) {
    if (r.below(3) == 0) {
      Bytes fresh = randomBytes(r.length(1, 1 << 15), r.next());
      out.insert(out.end(), fresh.begin(), fresh.end());
      continue;
    }
    // A copy of earlier data, from up to 8 MiB back, of up to 256 KiB.
    const std::size_t back =
        1 + r.below(static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), 8 << 20)));
    // Capping the length at the distance keeps the source wholly before the point where the copy
    // began, so a copy never reads its own output.
    const std::size_t length = std::min(r.length(4, 1 << 18), back);
    const std::size_t from = out.size() - back;
    for (std::size_t k = 0; k < length; ++k) out.push_back(out[from + k]);
    // The position counts back from the end by less than length, so the changed byte lies in the
    // new copy and not in its source.
    if (r.below(2)) out[out.size() - 1 - r.below(static_cast<std::uint32_t>(length))] ^= 0x20;
  }
  out.resize(n);
  return out;
}

Bytes mixedTestData() {
  Bytes data;
  std::string text;
  for (int i = 0; text.size() < 30000; ++i)
    text += "record " + std::to_string(i) + ": value " + std::to_string(i * i % 977) + "\n";
  data.insert(data.end(), text.begin(), text.begin() + 30000);
  Bytes random = randomBytes(5000, 21);
  data.insert(data.end(), random.begin(), random.end());
  data.insert(data.end(), 2000, 0);
  Bytes all = everyByteValue(40);
  data.insert(data.end(), all.begin(), all.end());
  return data;
}

std::uint64_t fnv1a(const Bytes& data) {
  std::uint64_t h = 0xcbf29ce484222325;
  for (std::uint8_t b : data) h = (h ^ b) * 0x100000001b3;
  return h;
}

std::string committedSample(const std::string& name) {
  const std::string path = std::string(TEST_SOURCE_DIR) + "/tests/samples/" + name;
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << "missing sample file " << path;
  return path;
}

Bytes repositorySources() {
  std::vector<std::string> paths;
  for (const char* top : {"lib", "programs"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(TEST_SOURCE_DIR) + "/" + top)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp" || ext == ".h"))
        paths.push_back(entry.path().string());
    }
  }
  // Directory iteration has no fixed order, so without the sort the joined bytes could vary
  // between machines.
  std::sort(paths.begin(), paths.end());
  Bytes all;
  for (const auto& p : paths) {
    Bytes b = readFile(p);
    all.insert(all.end(), b.begin(), b.end());
  }
  EXPECT_GT(all.size(), 100000u) << "the repository's sources were not found";
  return all;
}

namespace {

// The paths mix committed files, which stay in the source tree, with generated ones inside dir, so
// dir must live as long as the paths are used.
struct SampleSet {
  ScratchDir dir;
  std::vector<std::string> paths;
  SampleSet() {
    paths = {committedSample("prose.txt"), committedSample("object.bin")};
    Bytes runs = byteRuns(200000, 3);
    Bytes all = everyByteValue(200);
    runs.insert(runs.end(), all.begin(), all.end());
    const std::pair<const char*, Bytes> made[] = {
        {"sources.txt", repositorySources()},
        {"text.txt", textLike(1 << 20, 7)},
        {"runs.bin", runs},
        {"repeats.bin", longRangeRepeats(3 << 20, 5)},
        {"binary.bin", binaryLike(6 << 20, 9)},
    };
    for (const auto& [name, data] : made) {
      writeFile(dir.path(name), data);
      paths.push_back(dir.path(name));
    }
  }
};

}  // namespace

std::vector<std::string> sampleFiles(std::uint64_t maxBytes) {
  // The first call writes the whole set, whatever its maxBytes; later calls only filter the paths.
  static const std::unique_ptr<SampleSet> set = std::make_unique<SampleSet>();
  std::vector<std::string> chosen;
  for (const auto& p : set->paths)
    if (std::filesystem::file_size(p) <= maxBytes) chosen.push_back(p);
  EXPECT_FALSE(chosen.empty()) << "no sample file of at most " << maxBytes << " bytes";
  return chosen;
}

Bytes largeSample(std::size_t n) {
  Bytes out;
  out.reserve(n);
  for (std::uint32_t round = 0; out.size() < n; ++round) {
    // One round makes 22 MiB with the round number as seed, so later rounds don't just repeat the
    // first; 150 MiB takes seven, the last cut short at n.
    const Bytes parts[] = {textLike(4 << 20, round), binaryLike(8 << 20, round),
                           longRangeRepeats(8 << 20, round), byteRuns(1 << 20, round),
                           randomBytes(1 << 20, round)};
    for (const Bytes& p : parts)
      out.insert(out.end(), p.begin(),
                 p.begin() + static_cast<long>(std::min(p.size(), n - out.size())));
  }
  return out;
}

}  // namespace testing_support
