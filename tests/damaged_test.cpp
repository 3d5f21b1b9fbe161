// Every decoder against compressed files that it did not write: cut short, bit flips, bytes
// appended, empty, another program's file, and length headers that promise more than the file
// holds. No run may crash, run for more than seconds or write without bound; where a program can
// tell that its input is damaged it must say so with a non-zero exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

enum class Framing {
  EndFlag,      // byte coder with an end flag before every byte: a cut may decode as the end
  BitVerdict,   // bit coder whose end rule gives a verdict
  LengthHeader, // 32-bit length first; the decoder must find the data that it promises
  MultiSymbol,  // ondrel: exit status 255 after 14 reads past the end
};

struct Subject {
  const char* name;
  Framing framing;
  std::vector<std::string> compressArgs;
  std::size_t headerBytes;  // length field at offset 0 for LengthHeader programs
};

const Subject kSubjects[] = {
    {"tarvel", Framing::EndFlag, {"c"}, 0},        {"tarvena", Framing::EndFlag, {"c"}, 0},
    {"tarvenu", Framing::EndFlag, {"c"}, 0},       {"drunel", Framing::LengthHeader, {"c"}, 4},
    {"drunok", Framing::LengthHeader, {"c", "0"}, 5}, {"melskor", Framing::BitVerdict, {"c"}, 0},
    {"melskorin", Framing::BitVerdict, {"c"}, 0},  {"melsdra", Framing::BitVerdict, {"c"}, 0},
    {"druna", Framing::BitVerdict, {"c"}, 0},      {"drunis", Framing::BitVerdict, {"c"}, 0},
    {"borvin", Framing::BitVerdict, {"c"}, 0},     {"melstane", Framing::LengthHeader, {"c"}, 4},
    {"melsvio", Framing::LengthHeader, {"c"}, 4},  {"melsgar", Framing::LengthHeader, {"c"}, 4},
    {"ondrel", Framing::MultiSymbol, {"c"}, 0},
};

void PrintTo(const Subject& s, std::ostream* os) { *os << s.name; }

constexpr unsigned kCpuSeconds = 20;
constexpr std::uint64_t kOutputLimit = std::uint64_t{256} << 20;

// Text-like sample: a few kilobytes of source from the machine, or generated words.
Bytes sample() {
  Bytes text;
  const char* words[] = {"the ", "model ", "predicts ", "each ", "bit ", "from ", "its ", "context ",
                         "and ", "learns ", "it; ", "\n"};
  std::uint32_t s = 12345;
  while (text.size() < 6000) {
    s = s * 1103515245 + 12345;
    for (const char* c = words[(s >> 16) % 12]; *c; ++c) text.push_back(static_cast<std::uint8_t>(*c));
  }
  return text;
}

bool built(const std::string& name) { return fileExists(programPath(name)); }

Bytes compressed(const Subject& s, const ScratchDir& dir, const Bytes& plain) {
  writeFile(dir.path("plain"), plain);
  std::vector<std::string> args = s.compressArgs;
  args.push_back(dir.path("plain"));
  args.push_back(dir.path("packed"));
  RunResult r = run(s.name, args);
  EXPECT_EQ(r.status, 0) << s.name << ": " << r.err;
  return readFile(dir.path("packed"));
}

// Decompresses the bytes; fails the test on a crash, a time-out or unbounded output.
RunResult decodeDamaged(const Subject& s, const ScratchDir& dir, const Bytes& data,
                        const std::string& what) {
  writeFile(dir.path("damaged"), data);
  RunResult r = run(s.name, {"d", dir.path("damaged"), dir.path("out")}, 0, kCpuSeconds, kOutputLimit);
  const int allowed = s.framing == Framing::MultiSymbol ? 255 : 1;
  EXPECT_TRUE(r.status == 0 || r.status == allowed)
      << s.name << " on " << what << ": status " << r.status << " " << r.err;
  if (r.status == 1 && s.framing != Framing::BitVerdict) {
    EXPECT_FALSE(r.err.empty()) << s.name << " on " << what << ": exit 1 without a message";
  }
  return r;
}

void expectRefused(const Subject& s, const RunResult& r, const std::string& what) {
  EXPECT_NE(r.status, 0) << s.name << " accepted " << what;
}

class Damaged : public testing::TestWithParam<Subject> {};
class DamagedHeader : public testing::TestWithParam<Subject> {};

TEST_P(Damaged, EmptyFileIsRefused) {
  const Subject& s = GetParam();
  if (!built(s.name)) GTEST_SKIP() << s.name << " not built";
  ScratchDir dir;
  expectRefused(s, decodeDamaged(s, dir, {}, "an empty file"), "an empty file");
}

TEST_P(Damaged, CutShort) {
  const Subject& s = GetParam();
  if (!built(s.name)) GTEST_SKIP() << s.name << " not built";
  ScratchDir dir;
  Bytes packed = compressed(s, dir, sample());
  ASSERT_GT(packed.size(), 16u);
  for (std::size_t keep : {std::size_t{1}, s.headerBytes + 2, packed.size() / 2, packed.size() - 1}) {
    Bytes cut(packed.begin(), packed.begin() + static_cast<long>(keep));
    std::string what = "the first " + std::to_string(keep) + " bytes";
    RunResult r = decodeDamaged(s, dir, cut, what);
    // Half a stream cannot hold the data that a length header or a verdict tail promises.
    if (keep == packed.size() / 2 && s.framing != Framing::EndFlag) expectRefused(s, r, what);
  }
}

TEST_P(Damaged, BitFlipsAndAppendedBytes) {
  const Subject& s = GetParam();
  if (!built(s.name)) GTEST_SKIP() << s.name << " not built";
  ScratchDir dir;
  Bytes packed = compressed(s, dir, sample());
  for (std::size_t at : {std::size_t{0}, s.headerBytes, packed.size() / 3, packed.size() - 1}) {
    for (int bit : {0, 7}) {
      Bytes flipped = packed;
      flipped[at] ^= static_cast<std::uint8_t>(1 << bit);
      decodeDamaged(s, dir, flipped, "bit " + std::to_string(bit) + " of byte " + std::to_string(at));
    }
  }
  Bytes appended = packed;
  Bytes noise = randomBytes(100, 4);
  appended.insert(appended.end(), noise.begin(), noise.end());
  decodeDamaged(s, dir, appended, "100 bytes appended");
  decodeDamaged(s, dir, randomBytes(3000, 17), "random bytes");
}

TEST_P(Damaged, AnotherProgramsFile) {
  const Subject& s = GetParam();
  if (!built(s.name)) GTEST_SKIP() << s.name << " not built";
  ScratchDir dir;
  for (const Subject& other : kSubjects) {
    if (other.name == s.name || !built(other.name)) continue;
    Bytes foreign = compressed(other, dir, sample());
    decodeDamaged(s, dir, foreign, std::string("a file of ") + other.name);
  }
}

TEST_P(DamagedHeader, LengthPromisingMoreThanTheFileHolds) {
  const Subject& s = GetParam();
  if (!built(s.name)) GTEST_SKIP() << s.name << " not built";
  ScratchDir dir;
  Bytes packed = compressed(s, dir, sample());
  for (std::uint32_t length : {0x7fffffffu, 0x00100000u, 0x80000000u, 0xffffffffu}) {
    Bytes forged = packed;
    for (int i = 0; i < 4; ++i) forged[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    std::string what = "a header of length " + std::to_string(length);
    RunResult r = decodeDamaged(s, dir, forged, what);
    expectRefused(s, r, what);
  }
}

// Inputs that the fuzzer once found to break a program, kept by fuzz/run.sh in
// fuzz/regressions/<program>/: decompress-* files are decoded, roundtrip-* files compressed and
// restored.
TEST(FuzzerFindings, StayFixed) {
  if (!std::filesystem::is_directory(REGRESSION_DIR)) GTEST_SKIP() << "no findings kept";
  ScratchDir dir;
  for (const Subject& s : kSubjects) {
    const std::string folder = std::string(REGRESSION_DIR) + "/" + s.name;
    if (!built(s.name) || !std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string file = entry.path().filename().string();
      Bytes data = readFile(entry.path().string());
      if (file.rfind("decompress-", 0) == 0) {
        decodeDamaged(s, dir, data, file);
      } else if (file.rfind("roundtrip-", 0) == 0) {
        std::vector<std::string> args = s.compressArgs;
        if (std::string(s.name) == "drunok" && !data.empty()) {
          args = {"c", std::string(1, static_cast<char>('0' + (data[0] & 7)))};
          data.erase(data.begin());
        }
        writeFile(dir.path("plain"), data);
        expectRoundTrip(s.name, dir.path("plain"), args);
      }
    }
  }
}

std::string subjectName(const testing::TestParamInfo<Subject>& info) { return info.param.name; }

std::vector<Subject> withLengthHeader() {
  std::vector<Subject> list;
  for (const Subject& s : kSubjects)
    if (s.framing == Framing::LengthHeader) list.push_back(s);
  return list;
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, Damaged, testing::ValuesIn(kSubjects), subjectName);
INSTANTIATE_TEST_SUITE_P(LengthHeaderPrograms, DamagedHeader, testing::ValuesIn(withLengthHeader()),
                         subjectName);

}  // namespace
