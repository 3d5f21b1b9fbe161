// Cut and extended compressed files, for every program and a few small inputs. A file cut
// anywhere (every length within its last 64 bytes, and a few dozen further in) must end with the
// program's error status. Bytes appended to a valid file (1 to 100 of them) must end with an
// error, or with status 2, the original whole and the warning that names how many bytes were
// ignored; never with status 0, except where kExceptions names a case that a format cannot tell
// and says why.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

std::vector<std::string> programs() {
  std::vector<std::string> names;
  std::istringstream list(ALL_PROGRAMS);
  for (std::string n; list >> n;) names.push_back(n);
  return names;
}

struct Input {
  const char* name;
  Bytes data;
};

std::vector<Input> inputs() {
  Bytes text = mixedTestData();
  text.resize(8000);
  return {{"empty", {}}, {"one_byte", fromText("x")}, {"random", randomBytes(256, 5)}, {"text", text}};
}

enum class Kind { Cut, Append };

// What an extended file has after the valid stream.
enum class Tail { None, Random, Zeros, Ones, Copy };  // Copy: the stream's own first bytes

const char* tailName(Tail t) {
  switch (t) {
    case Tail::None: return "";
    case Tail::Random: return " random";
    case Tail::Zeros: return " zero";
    case Tail::Ones: return " 0xff";
    case Tail::Copy: return " copied";
  }
  return "";
}

// What a format cannot tell: a cut or extended file that is itself, byte for byte, what the
// program's compressor writes for the data it decodes to. It decodes with status 0, and the
// test accepts that only when compressing the output gives the file back.
struct Exception {
  const char* program;
  Kind kind;
  const char* reason;
};

constexpr char kNoLength[] =
    "the stream has no length, no end marker and no checksum: a file that is the compressed form "
    "of other data is a valid file";

constexpr char kValidPrefix[] =
    "the decoder reads zeros past the end of the file, and a 1 takes the lower part of the "
    "interval, so a cut stream often decodes to an end (an end flag, or the stated length with "
    "the flush) and is then exactly the compressed form of shorter or other data; appended bytes "
    "take the place of those zeros";

const std::vector<Exception> kExceptions = {
    {"tarvel", Kind::Cut, kValidPrefix},  {"tarvel", Kind::Append, kValidPrefix},
    {"tarvena", Kind::Cut, kValidPrefix}, {"tarvena", Kind::Append, kValidPrefix},
    {"tarvenu", Kind::Cut, kValidPrefix}, {"tarvenu", Kind::Append, kValidPrefix},
    {"drunel", Kind::Cut, kValidPrefix},  {"drunel", Kind::Append, kValidPrefix},
    {"drunok", Kind::Cut, kValidPrefix},  {"drunok", Kind::Append, kValidPrefix},
    {"melskor", Kind::Cut, kNoLength},   {"melskor", Kind::Append, kNoLength},
    {"melskorin", Kind::Cut, kNoLength}, {"melskorin", Kind::Append, kNoLength},
    {"melsdra", Kind::Cut, kNoLength},   {"melsdra", Kind::Append, kNoLength},
    {"druna", Kind::Cut, kNoLength},     {"druna", Kind::Append, kNoLength},
    {"drunis", Kind::Cut, kNoLength},    {"drunis", Kind::Append, kNoLength},
    {"borvin", Kind::Cut, kNoLength},    {"borvin", Kind::Append, kNoLength},
};

constexpr char kRunaway[] =
    "bytes of 0xff decode as a long run of the likeliest decisions at almost no cost each, so 100 "
    "of them decode to megabytes; the format has no length to bound it (the library's max_output "
    "does)";
const Exception kRunawayException{"", Kind::Append, kRunaway};

// The count in the shell's trailing-data warning, 0 if there is none.
std::size_t trailingReported(const std::string& err) {
  std::size_t at = err.find(" bytes of trailing data");
  if (at == std::string::npos) return 0;
  std::size_t from = err.rfind(' ', at - 1);
  return static_cast<std::size_t>(std::stoull(err.substr(from + 1, at - from - 1)));
}

const Exception* exceptionFor(const std::string& program, Kind kind) {
  for (const Exception& e : kExceptions)
    if (e.program == program && e.kind == kind) return &e;
  return nullptr;
}

struct Case {
  Kind kind;
  Tail tail;
  std::size_t bytes;  // cut off the end, or appended
};

std::vector<Case> casesFor(std::size_t packedSize) {
  std::vector<Case> cases;
  // Every cut within the last 64 bytes, and 30 spread over the rest down to the empty file.
  for (std::size_t r = 1; r <= packedSize && r <= 64; ++r) cases.push_back({Kind::Cut, Tail::None, r});
  if (packedSize > 64)
    for (std::size_t i = 0; i < 30; ++i) cases.push_back({Kind::Cut, Tail::None, packedSize - (packedSize - 64) * i / 30});
  for (std::size_t n = 1; n <= 100; ++n) cases.push_back({Kind::Append, Tail::Random, n});
  for (std::size_t n : {1, 2, 3, 4, 5, 8, 16, 100}) cases.push_back({Kind::Append, Tail::Zeros, n});
  for (std::size_t n : {1, 2, 4, 100}) cases.push_back({Kind::Append, Tail::Ones, n});
  for (std::size_t n : {1, 4, 16, 100})
    if (n <= packedSize) cases.push_back({Kind::Append, Tail::Copy, n});
  return cases;
}

Bytes damaged(const Bytes& packed, const Case& c) {
  if (c.kind == Kind::Cut) return Bytes(packed.begin(), packed.end() - static_cast<long>(c.bytes));
  Bytes data = packed;
  Bytes tail;
  switch (c.tail) {
    case Tail::Random: tail = randomBytes(c.bytes, static_cast<std::uint32_t>(c.bytes) + 100); break;
    case Tail::Zeros: tail.assign(c.bytes, 0); break;
    case Tail::Ones: tail.assign(c.bytes, 0xff); break;
    case Tail::Copy: tail.assign(packed.begin(), packed.begin() + static_cast<long>(c.bytes)); break;
    case Tail::None: break;
  }
  data.insert(data.end(), tail.begin(), tail.end());
  return data;
}

// The exit statuses that report damage: 1, and ondrel's own 255.
bool isErrorStatus(const std::string& program, int status) {
  return status == 1 || (program == "ondrel" && status == 255);
}

// No valid file of these inputs decodes to more than this, nor takes seconds.
constexpr unsigned kCpuSeconds = 10;
constexpr std::uint64_t kOutputLimit = std::uint64_t{1} << 20;

// What went wrong in a case, "" when the outcome is allowed.
std::string fault(const std::string& program, const Case& c, const RunResult& r, const Bytes& restored,
                  const Bytes& original, const std::string& file) {
  if (isErrorStatus(program, r.status)) return "";
  if (r.status == 0) return "status 0";
  if (r.status == 128 + SIGXFSZ) return "more than 1 MiB of output";
  if (r.status == 128 + SIGXCPU) return "more than 10 s";
  if (r.status != 2) return "status " + std::to_string(r.status);
  if (c.kind == Kind::Cut) return "status 2 (trailing data in a cut file)";
  if (restored != original) return "status 2 without the original";
  const std::string warning = program + ": " + file + ": " + std::to_string(c.bytes) +
                              " bytes of trailing data after the compressed stream ignored\n";
  if (r.err.find(warning) == std::string::npos)
    return r.err.find("bytes of trailing data") == std::string::npos ? "status 2 without the warning"
                                                                     : "status 2, a warning with another count";
  return "";
}

// "1-5, 9, 12-13"
std::string ranges(std::vector<std::size_t> amounts) {
  std::sort(amounts.begin(), amounts.end());
  std::string text;
  for (std::size_t i = 0; i < amounts.size();) {
    std::size_t j = i;
    while (j + 1 < amounts.size() && amounts[j + 1] == amounts[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(amounts[i]);
    if (j > i) text += "-" + std::to_string(amounts[j]);
    i = j + 1;
  }
  return text;
}

class CutAppend : public testing::TestWithParam<std::tuple<std::string, std::size_t>> {};

TEST_P(CutAppend, NoSilentSuccess) {
  const std::string program = std::get<0>(GetParam());
  const Input input = inputs()[std::get<1>(GetParam())];
  ScratchDir dir;
  const std::string plain = dir.path("plain"), packedPath = dir.path("packed"), file = dir.path("damaged"),
                    out = dir.path("out");
  writeFile(plain, input.data);
  std::vector<std::string> mode = program == "drunok" ? std::vector<std::string>{"c", "0"}
                                                      : std::vector<std::string>{"c"};
  mode.push_back(plain);
  mode.push_back(packedPath);
  ASSERT_EQ(run(program, mode).status, 0);
  const Bytes packed = readFile(packedPath);
  RunResult whole = run(program, {"d", packedPath, out});
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_TRUE(readFile(out) == input.data);

  std::map<std::string, std::vector<std::size_t>> faults;  // "cut: status 0" -> bytes cut
  std::map<std::string, std::pair<const Exception*, std::vector<std::size_t>>> excused;
  for (const Case& c : casesFor(packed.size())) {
    const Bytes data = damaged(packed, c);
    writeFile(file, data);
    std::remove(out.c_str());
    RunResult r = run(program, {"d", file, out}, 0, kCpuSeconds, kOutputLimit);
    const Bytes restored = readFile(out);
    std::string what = fault(program, c, r, restored, input.data, file);
    if (what.empty()) continue;
    const std::string label = std::string(c.kind == Kind::Cut ? "cut" : "appended") + tailName(c.tail);
    const Exception* e = exceptionFor(program, c.kind);
    if (e != nullptr && (r.status == 0 || r.status == 2)) {
      // Accepted only where the file, less the bytes reported as trailing, is exactly what the
      // compressor writes for the output.
      Bytes expected = data;
      expected.resize(data.size() - (r.status == 2 ? trailingReported(r.err) : 0));
      std::vector<std::string> again = mode;
      again[again.size() - 2] = out;
      again.back() = dir.path("again");
      if (run(program, again).status == 0 && readFile(dir.path("again")) == expected) {
        excused[label].first = e;
        excused[label].second.push_back(c.bytes);
        continue;
      }
    }
    if (e != nullptr && c.tail == Tail::Ones && r.status == 128 + SIGXFSZ) {
      excused[label].first = &kRunawayException;
      excused[label].second.push_back(c.bytes);
      continue;
    }
    faults[label + ": " + what].push_back(c.bytes);
  }
  for (const auto& [what, amounts] : faults)
    ADD_FAILURE() << program << " on the " << input.name << " input (" << packed.size()
                  << " bytes compressed), bytes " << what << ": " << ranges(amounts);
  for (const auto& [what, excuse] : excused)
    std::printf("%s on the %s input, bytes %s: %s: status 0 on the compressed form of other data (%s)\n",
                program.c_str(), input.name, what.c_str(), ranges(excuse.second).c_str(), excuse.first->reason);
}

std::string caseName(const testing::TestParamInfo<std::tuple<std::string, std::size_t>>& info) {
  return std::get<0>(info.param) + "_" + inputs()[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, CutAppend,
                         testing::Combine(testing::ValuesIn(programs()),
                                          testing::Range(std::size_t{0}, inputs().size())),
                         caseName);

}  // namespace
