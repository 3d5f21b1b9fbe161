// The C API against the programs: every format through memory, allocated buffers, callbacks and
// descriptors writes the bytes of its program's files and restores them; and the API's own
// rules: lengths, buffer sizes, the decoded-size bound, progress and cancelling, arguments, and
// foreign or damaged input that must come back as an error code.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quern.h"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

constexpr std::size_t kBuffer = std::size_t{1} << 20;  // the library's stream buffer
constexpr unsigned kDrunokOption = 1;

std::vector<std::string> formatNames() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < quern_format_count(); ++i) names.push_back(quern_format_at(i)->name);
  return names;
}

quern_options optionsFor(const std::string& format) {
  quern_options o;
  quern_options_init(&o);
  if (format == "drunok") {
    o.has_option = 1;
    o.option = kDrunokOption;
  }
  return o;
}

std::vector<std::string> programCompressArgs(const std::string& format) {
  if (format == "drunok") return {"c", std::to_string(kDrunokOption)};
  return {"c"};
}

// A caller's input in memory, handed out at most `most` bytes a call; the calls are counted.
struct Reader {
  const Bytes* data;
  std::size_t most = SIZE_MAX;
  std::size_t at = 0;
  std::size_t calls = 0;
  std::size_t smallestAsk = SIZE_MAX;
  bool fail = false;

  static ptrdiff_t read(void* ctx, void* buf, size_t n) {
    auto* r = static_cast<Reader*>(ctx);
    ++r->calls;
    if (r->fail) return -1;
    std::size_t left = r->data->size() - r->at;
    std::size_t take = std::min({n, left, r->most});
    if (take > 0) r->smallestAsk = std::min(r->smallestAsk, n);
    std::memcpy(buf, r->data->data() + r->at, take);
    r->at += take;
    return static_cast<ptrdiff_t>(take);
  }
};

struct Writer {
  Bytes data;
  std::size_t calls = 0;
  std::size_t largest = 0;
  bool fail = false;

  static int write(void* ctx, const void* buf, size_t n) {
    auto* w = static_cast<Writer*>(ctx);
    ++w->calls;
    if (w->fail) return -1;
    w->largest = std::max(w->largest, n);
    w->data.insert(w->data.end(), static_cast<const std::uint8_t*>(buf),
                   static_cast<const std::uint8_t*>(buf) + n);
    return 0;
  }
};

Bytes compressAlloc(const std::string& format, const Bytes& data, const quern_options& o) {
  void* out = nullptr;
  std::size_t n = 0;
  quern_status st;
  EXPECT_EQ(quern_compress_alloc(format.c_str(), data.data(), data.size(), &out, &n, &o, &st), QUERN_OK)
      << st.message;
  Bytes b(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + n);
  quern_free(out);
  return b;
}

Bytes decompressAlloc(const std::string& format, const Bytes& packed, const quern_options* o = nullptr) {
  void* out = nullptr;
  std::size_t n = 0;
  quern_status st;
  EXPECT_EQ(quern_decompress_alloc(format.c_str(), packed.data(), packed.size(), &out, &n, o, &st), QUERN_OK)
      << st.message;
  Bytes b(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + n);
  quern_free(out);
  return b;
}

// Into a buffer of the caller's: first asked for its size with no buffer, then given exactly that.
Bytes intoBuffer(bool compress, const std::string& format, const Bytes& src, const quern_options* o) {
  auto call = compress ? quern_compress : quern_decompress;
  std::size_t need = 0;
  quern_status st;
  quern_error e = call(format.c_str(), src.data(), src.size(), nullptr, 0, &need, o, &st);
  if (e == QUERN_OK) return {};
  EXPECT_EQ(e, QUERN_E_SPACE) << st.message;
  EXPECT_EQ(st.code, QUERN_E_SPACE);
  Bytes out(need);
  std::size_t got = 0;
  EXPECT_EQ(call(format.c_str(), src.data(), src.size(), out.data(), out.size(), &got, o, &st), QUERN_OK)
      << st.message;
  EXPECT_EQ(got, need);
  return out;
}

class EveryFormat : public testing::TestWithParam<std::string> {};

// The program's file is the reference; every path of the API must write it and restore the
// input from it. The callback input comes in pieces of 4099 bytes, as a pipe gives them.
TEST_P(EveryFormat, WritesTheProgramsBytesOnEveryPath) {
  const std::string format = GetParam();
  const Bytes data = mixedTestData();
  ScratchDir dir;
  writeFile(dir.path("plain"), data);
  std::vector<std::string> args = programCompressArgs(format);
  args.push_back(dir.path("plain"));
  args.push_back(dir.path("packed"));
  ASSERT_EQ(run(format, args).status, 0);
  const Bytes expected = readFile(dir.path("packed"));
  const quern_options o = optionsFor(format);

  EXPECT_EQ(intoBuffer(true, format, data, &o), expected) << "memory";
  EXPECT_EQ(intoBuffer(false, format, expected, nullptr), data) << "memory";
  EXPECT_EQ(compressAlloc(format, data, o), expected) << "alloc";
  EXPECT_EQ(decompressAlloc(format, expected), data) << "alloc";

  quern_status st;
  Reader reader{&data, 4099};
  Writer packed;
  ASSERT_EQ(quern_compress_stream(format.c_str(), Reader::read, &reader, static_cast<int64_t>(data.size()),
                                  Writer::write, &packed, &o, &st),
            QUERN_OK)
      << st.message;
  EXPECT_EQ(packed.data, expected) << "stream";
  Reader packedReader{&expected, 4099};
  Writer plain;
  ASSERT_EQ(quern_decompress_stream(format.c_str(), Reader::read, &packedReader, Writer::write, &plain,
                                    nullptr, &st),
            QUERN_OK)
      << st.message;
  EXPECT_EQ(plain.data, data) << "stream";

  // Descriptors, read from an offset: a prefix of other bytes stands before the data.
  Bytes prefixed(100, 0x55);
  prefixed.insert(prefixed.end(), data.begin(), data.end());
  writeFile(dir.path("prefixed"), prefixed);
  int in = open(dir.path("prefixed").c_str(), O_RDONLY);
  int out = open(dir.path("api.packed").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(lseek(in, 100, SEEK_SET), 100);
  EXPECT_EQ(quern_compress_fd(format.c_str(), in, -1, out, &o, &st), QUERN_OK) << st.message;
  close(in);
  close(out);
  EXPECT_EQ(readFile(dir.path("api.packed")), expected) << "descriptors";
  in = open(dir.path("api.packed").c_str(), O_RDONLY);
  out = open(dir.path("api.plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_EQ(quern_decompress_fd(format.c_str(), in, out, nullptr, &st), QUERN_OK) << st.message;
  close(in);
  close(out);
  EXPECT_EQ(readFile(dir.path("api.plain")), data) << "descriptors";

  // And the empty input.
  writeFile(dir.path("empty"), {});
  args[args.size() - 2] = dir.path("empty");
  args.back() = dir.path("empty.packed");
  ASSERT_EQ(run(format, args).status, 0);
  const Bytes emptyPacked = readFile(dir.path("empty.packed"));
  EXPECT_EQ(compressAlloc(format, {}, o), emptyPacked);
  EXPECT_EQ(decompressAlloc(format, emptyPacked), Bytes{});
}

// Streams of more than one buffer: the callbacks are called once per buffer of 1 MiB (asked for
// at least that much), not per byte, and the bytes cross the buffer boundaries intact.
TEST_P(EveryFormat, StreamsCallTheCallbacksOncePerBuffer) {
  const std::string format = GetParam();
  Bytes data;
  const Bytes mixed = mixedTestData();
  while (data.size() < kBuffer + kBuffer / 4) data.insert(data.end(), mixed.begin(), mixed.end());
  Bytes random = randomBytes(3000, 7);
  data.insert(data.end(), random.begin(), random.end());
  const quern_options o = optionsFor(format);
  quern_status st;

  Reader reader{&data};
  Writer packed;
  ASSERT_EQ(quern_compress_stream(format.c_str(), Reader::read, &reader, static_cast<int64_t>(data.size()),
                                  Writer::write, &packed, &o, &st),
            QUERN_OK)
      << st.message;
  EXPECT_GE(reader.smallestAsk, kBuffer);
  EXPECT_LE(reader.calls, data.size() / kBuffer + 3);
  EXPECT_LE(packed.calls, packed.data.size() / kBuffer + 1);

  Reader packedReader{&packed.data};
  Writer plain;
  ASSERT_EQ(quern_decompress_stream(format.c_str(), Reader::read, &packedReader, Writer::write, &plain,
                                    nullptr, &st),
            QUERN_OK)
      << st.message;
  EXPECT_EQ(plain.data, data);
  EXPECT_EQ(plain.calls, (data.size() + kBuffer - 1) / kBuffer);
  EXPECT_LE(plain.largest, kBuffer);
  EXPECT_LE(packedReader.calls, packed.data.size() / kBuffer + 3);
}

// Progress reports about 80 marks and a last call with done == total; a nonzero return cancels
// the run at once. The formats without marks of their own make only the last call.
TEST_P(EveryFormat, ProgressReportsAndCancels) {
  const std::string format = GetParam();
  const std::vector<std::string> unmarked = {"tarvenu", "melskor", "melskorin", "melsdra", "melstane", "ondrel"};
  const bool marks = std::find(unmarked.begin(), unmarked.end(), format) == unmarked.end();
  const Bytes data = mixedTestData();
  struct Calls {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::size_t cancelAt = SIZE_MAX;
    static int note(void* ctx, std::uint64_t done, std::uint64_t total) {
      auto* c = static_cast<Calls*>(ctx);
      c->seen.emplace_back(done, total);
      return c->seen.size() >= c->cancelAt;
    }
  };
  Calls calls;
  quern_options o = optionsFor(format);
  o.progress = Calls::note;
  o.progress_ctx = &calls;
  const Bytes packed = compressAlloc(format, data, o);
  ASSERT_FALSE(calls.seen.empty());
  EXPECT_EQ(calls.seen.back().first, calls.seen.back().second);
  EXPECT_GT(calls.seen.back().second, 0u);
  if (marks) {
    EXPECT_GE(calls.seen.size(), 50u);
    EXPECT_LE(calls.seen.size(), 90u);
    for (std::size_t i = 1; i < calls.seen.size(); ++i) EXPECT_GE(calls.seen[i].first, calls.seen[i - 1].first);
  } else {
    EXPECT_EQ(calls.seen.size(), 1u);
  }

  for (bool compress : {true, false}) {
    calls = Calls{};
    calls.cancelAt = 3;
    quern_status st;
    void* out = nullptr;
    std::size_t n = 0;
    const Bytes& src = compress ? data : packed;
    quern_error e = (compress ? quern_compress_alloc : quern_decompress_alloc)(
        format.c_str(), src.data(), src.size(), &out, &n, &o, &st);
    if (marks) {
      EXPECT_EQ(e, QUERN_E_CANCELLED) << compress;
      EXPECT_EQ(calls.seen.size(), 3u);
      EXPECT_EQ(out, nullptr);
    } else {
      EXPECT_EQ(e, QUERN_OK);
      quern_free(out);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Api, EveryFormat, testing::ValuesIn(formatNames()),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });


// The formats' table, the version and the error names as quern.h gives them.
TEST(Api, FormatsVersionAndErrorNames) {
  ASSERT_EQ(quern_format_count(), 15u);
  EXPECT_EQ(quern_format_at(15), nullptr);
  EXPECT_EQ(quern_format_find("gzip"), nullptr);
  EXPECT_EQ(quern_format_find(nullptr), nullptr);
  for (std::size_t i = 0; i < quern_format_count(); ++i) {
    const quern_format_info* f = quern_format_at(i);
    EXPECT_EQ(quern_format_find(f->name), f);
    EXPECT_GT(std::strlen(f->model), 10u);
    EXPECT_EQ(f->has_option != 0, std::string(f->name) == "drunok");
  }
  const quern_format_info* drunok = quern_format_find("drunok");
  EXPECT_EQ(drunok->option_min, 0u);
  EXPECT_EQ(drunok->option_max, 7u);
  EXPECT_TRUE(drunok->needs_length && drunok->reads_twice);
  std::vector<std::string> headed, twice;
  for (std::size_t i = 0; i < quern_format_count(); ++i) {
    if (quern_format_at(i)->needs_length) headed.push_back(quern_format_at(i)->name);
    if (quern_format_at(i)->reads_twice) twice.push_back(quern_format_at(i)->name);
  }
  EXPECT_EQ(headed, (std::vector<std::string>{"drunel", "drunok", "melstane", "melsvio", "melsgar"}));
  EXPECT_EQ(twice, (std::vector<std::string>{"drunok", "melstane"}));

  EXPECT_EQ(std::string(quern_version()), std::to_string(QUERN_VERSION_MAJOR) + "." +
                                              std::to_string(QUERN_VERSION_MINOR) + "." +
                                              std::to_string(QUERN_VERSION_PATCH));
  std::vector<std::string> names;
  for (int e = QUERN_OK; e <= QUERN_E_SPACE; ++e) {
    std::string name = quern_error_name(static_cast<quern_error>(e));
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
    names.push_back(name);
  }
  EXPECT_EQ(names[QUERN_E_DAMAGED], "damaged");
  EXPECT_EQ(std::string(quern_error_name(static_cast<quern_error>(99))), "unknown");
}

TEST(Api, RefusesBadArguments) {
  const Bytes data = fromText("some bytes");
  Bytes out(1000);
  std::size_t n = 7;
  quern_options drunok8, drunok0, tarvelOption;
  quern_options_init(&drunok8);
  drunok8.has_option = 1;
  drunok8.option = 8;
  drunok0 = drunok8;
  drunok0.option = 0;
  tarvelOption = drunok0;
  struct Case {
    const char* what;
    const char* format;
    const quern_options* options;
    const char* message;
  } cases[] = {
      {"unknown format", "gzip", nullptr, "unknown format \"gzip\""},
      {"no format", nullptr, nullptr, "unknown format"},
      {"option out of range", "drunok", &drunok8, "option 8 of drunok is not one of 0 to 7"},
      {"option of a format without one", "tarvel", &tarvelOption, "tarvel takes no option"},
  };
  for (const Case& c : cases) {
    quern_status st;
    EXPECT_EQ(quern_compress(c.format, data.data(), data.size(), out.data(), out.size(), &n, c.options, &st),
              QUERN_E_ARGUMENT)
        << c.what;
    EXPECT_EQ(st.code, QUERN_E_ARGUMENT);
    EXPECT_NE(std::string(st.message).find(c.message), std::string::npos) << st.message;
    EXPECT_EQ(st.offset, -1);
  }
  // The option is the compressor's: decompressing ignores it.
  const Bytes packed = compressAlloc("drunok", data, drunok0);
  EXPECT_EQ(decompressAlloc("drunok", packed, &drunok8), data);
  // NULL pointers, and no status at all.
  EXPECT_EQ(quern_compress("tarvel", data.data(), data.size(), out.data(), out.size(), nullptr, nullptr, nullptr),
            QUERN_E_ARGUMENT);
  EXPECT_EQ(quern_compress("tarvel", nullptr, 5, out.data(), out.size(), &n, nullptr, nullptr), QUERN_E_ARGUMENT);
  EXPECT_EQ(quern_compress_alloc("tarvel", data.data(), data.size(), nullptr, &n, nullptr, nullptr),
            QUERN_E_ARGUMENT);
  EXPECT_EQ(quern_compress_stream("tarvel", nullptr, nullptr, -1, Writer::write, nullptr, nullptr, nullptr),
            QUERN_E_ARGUMENT);
  EXPECT_EQ(quern_decompress_fd("tarvel", -1, 1, nullptr, nullptr), QUERN_E_ARGUMENT);
  EXPECT_EQ(quern_compress("tarvel", data.data(), data.size(), out.data(), out.size(), &n, nullptr, nullptr),
            QUERN_OK);
  void* none = nullptr;
  EXPECT_EQ(quern_compress_alloc("tarvel", nullptr, 0, &none, &n, nullptr, nullptr), QUERN_OK);
  EXPECT_NE(none, nullptr);
  quern_free(none);
  quern_free(nullptr);
}

// The read end of a pipe that a thread fills with data and then closes.
struct Pipe {
  int fd = -1;
  std::thread writer;
  explicit Pipe(const Bytes& data) {
    // A call that refuses the input closes nothing but leaves the writer without a reader.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    fd = fds[0];
    writer = std::thread([w = fds[1], &data] {
      std::size_t at = 0;
      while (at < data.size()) {
        ssize_t n = ::write(w, data.data() + at, data.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(w);
    });
  }
  ~Pipe() {
    close(fd);
    writer.join();
  }
};

// A format with a length header cannot stream an input of unknown length; every input given
// with a length must have just that many bytes; a pipe given with its length streams like a
// file (the formats that read twice hold it in memory).
TEST(Api, StreamedInputsAndTheirLength) {
  const Bytes data = mixedTestData();
  for (std::size_t i = 0; i < quern_format_count(); ++i) {
    const quern_format_info* f = quern_format_at(i);
    if (!f->needs_length) continue;
    Reader reader{&data};
    Writer writer;
    quern_status st;
    EXPECT_EQ(quern_compress_stream(f->name, Reader::read, &reader, -1, Writer::write, &writer, nullptr, &st),
              QUERN_E_ARGUMENT)
        << f->name;
    EXPECT_NE(std::string(st.message).find("give the length of a streamed input"), std::string::npos)
        << st.message;
    EXPECT_EQ(reader.calls + writer.calls, 0u);
    Pipe pipe(data);
    EXPECT_EQ(quern_compress_fd(f->name, pipe.fd, -1, 1, nullptr, &st), QUERN_E_ARGUMENT) << f->name;
  }
  struct Case {
    const char* format;
    std::int64_t length;
    const char* message;
  } cases[] = {
      {"tarvel", -1, nullptr},
      {"tarvel", 100, "is longer than the 100 bytes given as its length"},
      {"tarvel", 50000, "ended after 47240 of the 50000 bytes given as its length"},
      {"drunel", 47239, "is longer than the 47239 bytes given"},
      {"drunel", 47241, "length"},
      {"drunok", 47240, nullptr},
      {"drunok", 47239, "is longer than the 47239 bytes given"},
      {"drunok", 0x80000000ll, "holds at most 2147483647 bytes"},
      {"melstane", 47240, nullptr},
      {"melstane", 47241, "ended after 47240 of the 47241 bytes"},
      {"melsvio", 47240, nullptr},
  };
  for (const Case& c : cases) {
    const Bytes expected = compressAlloc(c.format, data, optionsFor(""));
    for (bool throughPipe : {false, true}) {
      Reader reader{&data, 5000};
      Writer writer;
      quern_status st;
      quern_error e;
      ScratchDir dir;
      if (throughPipe) {
        Pipe pipe(data);
        int out = open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        e = quern_compress_fd(c.format, pipe.fd, c.length, out, nullptr, &st);
        close(out);
        writer.data = readFile(dir.path("out"));
      } else {
        e = quern_compress_stream(c.format, Reader::read, &reader, c.length, Writer::write, &writer, nullptr, &st);
      }
      std::string where = std::string(c.format) + " " + std::to_string(c.length) + (throughPipe ? " pipe" : "");
      if (c.message == nullptr) {
        EXPECT_EQ(e, QUERN_OK) << where << ": " << st.message;
        EXPECT_EQ(writer.data, expected) << where;
      } else {
        EXPECT_EQ(e, c.length > 0x7fffffff ? QUERN_E_ARGUMENT : QUERN_E_READ) << where;
        EXPECT_NE(std::string(st.message).find(c.message), std::string::npos) << where << ": " << st.message;
      }
    }
  }
}

// A buffer one byte short gives the size needed and keeps the bytes that fit; the allocating
// forms grow their buffer past several megabytes.
TEST(Api, BufferSizes) {
  const Bytes data = mixedTestData();
  const Bytes packed = compressAlloc("melsgar", data, optionsFor(""));
  Bytes out(packed.size() - 1);
  std::size_t n = 0;
  quern_status st;
  EXPECT_EQ(quern_compress("melsgar", data.data(), data.size(), out.data(), out.size(), &n, nullptr, &st),
            QUERN_E_SPACE);
  EXPECT_EQ(n, packed.size());
  EXPECT_EQ(st.code, QUERN_E_SPACE);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), packed.begin()));
  Bytes plain(data.size());
  EXPECT_EQ(quern_decompress("melsgar", packed.data(), packed.size(), plain.data(), plain.size(), &n, nullptr, &st),
            QUERN_OK);
  EXPECT_EQ(plain, data);

  Bytes large(5 << 20, 'a');
  for (std::size_t i = 0; i < large.size(); i += 4099) large[i] = static_cast<std::uint8_t>(i >> 12);
  EXPECT_EQ(decompressAlloc("tarvel", compressAlloc("tarvel", large, optionsFor(""))), large);
}

// 2 MiB of zeros compress to a few bytes in melskor and tarvel: a bound on the decoded size
// stops the run, with nothing past it given to the caller; a bound of the exact size passes.
TEST(Api, MaxOutputStopsALongDecoding) {
  const Bytes zeros(2 << 20, 0);
  for (const char* format : {"melskor", "tarvel"}) {
    const Bytes packed = compressAlloc(format, zeros, optionsFor(""));
    EXPECT_LT(packed.size(), 100u) << format;
    quern_options o;
    quern_options_init(&o);
    o.max_output = 100000;
    Reader reader{&packed};
    Writer writer;
    quern_status st;
    EXPECT_EQ(quern_decompress_stream(format, Reader::read, &reader, Writer::write, &writer, &o, &st),
              QUERN_E_LIMIT);
    EXPECT_EQ(writer.data.size(), 0u);
    EXPECT_NE(std::string(st.message).find("100000"), std::string::npos) << st.message;
    void* out = nullptr;
    std::size_t n = 0;
    EXPECT_EQ(quern_decompress_alloc(format, packed.data(), packed.size(), &out, &n, &o, &st), QUERN_E_LIMIT);
    EXPECT_EQ(out, nullptr);
    o.max_output = zeros.size() - 1;
    EXPECT_EQ(quern_decompress_alloc(format, packed.data(), packed.size(), &out, &n, &o, &st), QUERN_E_LIMIT);
    o.max_output = zeros.size();
    EXPECT_EQ(decompressAlloc(format, packed, &o), zeros);
  }
}

// The caller's callbacks and descriptors failing: a read or write error, with its message.
TEST(Api, CallerStreamsThatFail) {
  const Bytes data = mixedTestData();
  for (const char* format : {"tarvel", "drunok", "melsgar"}) {
    Reader reader{&data};
    reader.fail = true;
    Writer writer;
    quern_status st;
    EXPECT_EQ(quern_compress_stream(format, Reader::read, &reader, 47240, Writer::write, &writer, nullptr, &st),
              QUERN_E_READ);
    EXPECT_STREQ(st.message, "error reading the input: the read callback failed");
    Reader good{&data};
    writer.fail = true;
    EXPECT_EQ(quern_compress_stream(format, Reader::read, &good, 47240, Writer::write, &writer, nullptr, &st),
              QUERN_E_WRITE);
    EXPECT_STREQ(st.message, "error writing the output: the write callback failed");
  }
  ScratchDir dir;
  writeFile(dir.path("in"), data);
  int in = open(dir.path("in").c_str(), O_RDONLY);
  quern_status st;
  EXPECT_EQ(quern_compress_fd("melskor", in, -1, in, nullptr, &st), QUERN_E_WRITE);
  EXPECT_NE(std::string(st.message).find("error writing the output: Bad file descriptor"), std::string::npos)
      << st.message;
  int out = open(dir.path("out").c_str(), O_WRONLY | O_CREAT, 0644);
  EXPECT_EQ(quern_decompress_fd("melskor", out, out, nullptr, &st), QUERN_E_READ);
  close(in);
  close(out);
}

// A table that the system refuses is a memory error naming its size, and the process goes on
// (in a child process whose address space is limited).
TEST(Api, TableThatCannotBeObtained) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit lim{std::uint64_t{48} << 20, std::uint64_t{48} << 20};
    Bytes data(1000, 'x');
    // The address space taken already counts: limit it to what is used plus 48 MiB.
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) _exit(10);
    std::fclose(statm);
    lim.rlim_cur = lim.rlim_max = pages * 4096 + (std::uint64_t{48} << 20);
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(11);
    quern_status st;
    void* out = nullptr;
    std::size_t n = 0;
    // tarvel's table is 64 MiB.
    if (quern_compress_alloc("tarvel", data.data(), data.size(), &out, &n, nullptr, &st) != QUERN_E_MEMORY) _exit(12);
    if (std::strstr(st.message, "64 MiB") == nullptr) _exit(13);
    // melsdra's 32 MiB still fit.
    if (quern_compress_alloc("melsdra", data.data(), data.size(), &out, &n, nullptr, &st) != QUERN_OK) _exit(14);
    quern_free(out);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Foreign and damaged input in every format, one after another in one thread: each call returns
// (a code, or OK where the format turns any bytes into some output), and a valid stream decodes
// after them all.
TEST(Api, GarbageInEveryFormatThenAValidStream) {
  const Bytes data = mixedTestData();
  std::vector<Bytes> garbage = {Bytes{}, Bytes(1, 0), Bytes(9, 0xff), randomBytes(3000, 5), Bytes(3000, 0)};
  const Bytes tarvel = compressAlloc("tarvel", data, optionsFor(""));
  const Bytes drunok = compressAlloc("drunok", data, optionsFor("drunok"));
  garbage.push_back(tarvel);
  garbage.push_back(drunok);
  Bytes cut(tarvel.begin(), tarvel.begin() + tarvel.size() / 2);
  garbage.push_back(cut);
  quern_options bounded;
  quern_options_init(&bounded);
  bounded.max_output = 8 << 20;
  std::size_t damaged = 0;
  for (std::size_t i = 0; i < quern_format_count(); ++i) {
    const char* format = quern_format_at(i)->name;
    std::vector<Bytes> own = garbage;
    Bytes packed = compressAlloc(format, data, optionsFor(format));
    own.push_back(Bytes(packed.begin(), packed.begin() + packed.size() / 3));
    Bytes flipped = packed;
    for (std::size_t k = 5; k < flipped.size(); k += 97) flipped[k] ^= 0x24;
    own.push_back(flipped);
    for (const Bytes& g : own) {
      void* out = nullptr;
      std::size_t n = 0;
      quern_status st;
      quern_error e = quern_decompress_alloc(format, g.data(), g.size(), &out, &n, &bounded, &st);
      EXPECT_TRUE(e == QUERN_OK || e == QUERN_E_DAMAGED || e == QUERN_E_LIMIT)
          << format << ": " << quern_error_name(e) << " " << st.message;
      if (e == QUERN_E_DAMAGED) {
        ++damaged;
        EXPECT_GT(std::strlen(st.message), 5u);
        EXPECT_GE(st.offset, 0);
        EXPECT_LE(st.offset, static_cast<std::int64_t>(g.size()));
      }
      EXPECT_EQ(out == nullptr, e != QUERN_OK);
      quern_free(out);
    }
    EXPECT_EQ(decompressAlloc(format, packed), data) << format;
  }
  EXPECT_GT(damaged, 60u);
}

}  // namespace
