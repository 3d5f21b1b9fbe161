// Many threads at once, in a mix of formats, options and ways of calling: every output must be
// the bytes that the same call gives alone. Also built under ThreadSanitizer
// (tests/api/thread_sanitizer.sh), so it depends on nothing but the library and GoogleTest.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "quern.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Words with numbers, then noise: text-like data that reaches many contexts.
Bytes sample(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"model ", "bit ", "count ", "the ", "of ", "context ", "table ", "\n"};
  Bytes b;
  // The shifts below turn a zero state into zero for good, so the start must not be 0; the added 1
  // keeps even seed 0 usable.
  std::uint32_t s = seed * 2654435761u + 1;
  while (b.size() < n) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    // The last eighth is noise: for n = 60000, n / 8 is 7500, so once the size passes 52500 bytes
    // are added one at a time and end exactly on n.
    if (b.size() > n - n / 8) {
      b.push_back(static_cast<std::uint8_t>(s >> 24));
      continue;
    }
    for (const char* c = kWords[s % 8]; *c != '\0'; ++c) b.push_back(static_cast<std::uint8_t>(*c));
    if (s % 5 == 0) for (char c : std::to_string(s % 1000)) b.push_back(static_cast<std::uint8_t>(c));
  }
  // Matters only for a small n, where a word with its number can run past the end.
  b.resize(n);
  return b;
}

enum class Path { Alloc, Buffer, Stream };

struct Job {
  const char* format;
  int option;  // -1 for none
  std::size_t size;
  Path path;
};

const Job kJobs[] = {
    {"tarvel", -1, 60000, Path::Stream},    {"tarvenu", -1, 50000, Path::Alloc},
    {"drunel", -1, 60000, Path::Buffer},    {"drunok", 0, 60000, Path::Stream},
    {"drunok", 2, 40000, Path::Alloc},      {"drunok", 5, 30000, Path::Buffer},
    {"melskor", -1, 60000, Path::Alloc},    {"melsdra", -1, 50000, Path::Stream},
    {"druna", -1, 40000, Path::Buffer},     {"borvin", -1, 12000, Path::Alloc},
    {"melstane", -1, 60000, Path::Stream},  {"melsgar", -1, 60000, Path::Buffer},
    {"ondrel", -1, 60000, Path::Alloc},
};

// Context for both stream callbacks: one object feeds the input from its position and gathers the
// output. The input is only pointed to, so it must outlive the call.
struct Collect {
  const Bytes* in;
  std::size_t at = 0;
  Bytes out;
  static ptrdiff_t read(void* ctx, void* buf, size_t n) {
    auto* c = static_cast<Collect*>(ctx);
    // At the end of the input this is 0, so read then returns 0.
    std::size_t take = std::min(n, c->in->size() - c->at);
    std::memcpy(buf, c->in->data() + c->at, take);
    c->at += take;
    return static_cast<ptrdiff_t>(take);
  }
  static int write(void* ctx, const void* buf, size_t n) {
    auto* c = static_cast<Collect*>(ctx);
    c->out.insert(c->out.end(), static_cast<const std::uint8_t*>(buf), static_cast<const std::uint8_t*>(buf) + n);
    return 0;
  }
};

// One call of a job in the way it names; an empty result with the message on failure.
Bytes call(const Job& job, bool compress, const Bytes& src, std::string& error) {
  quern_options o;
  quern_options_init(&o);
  o.has_option = job.option >= 0;
  o.option = job.option >= 0 ? static_cast<unsigned>(job.option) : 0;
  quern_status st;
  quern_error e = QUERN_E_INTERNAL;
  Bytes result;
  switch (job.path) {
    case Path::Alloc: {
      void* out = nullptr;
      std::size_t n = 0;
      e = (compress ? quern_compress_alloc : quern_decompress_alloc)(job.format, src.data(), src.size(), &out, &n,
                                                                     &o, &st);
      if (e == QUERN_OK) result.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + n);
      quern_free(out);
      break;
    }
    case Path::Buffer: {
      // Compression gets half as much again plus 64: 60000 bytes get 90064. Restoring gets a fixed
      // 70000, so a Buffer job added to the table must not be larger than that.
      result.resize(compress ? src.size() + src.size() / 2 + 64 : 70000);
      std::size_t n = 0;
      e = (compress ? quern_compress : quern_decompress)(job.format, src.data(), src.size(), result.data(),
                                                         result.size(), &n, &o, &st);
      result.resize(n);
      break;
    }
    case Path::Stream: {
      Collect c{&src, 0, {}};
      e = compress ? quern_compress_stream(job.format, Collect::read, &c, static_cast<int64_t>(src.size()),
                                           Collect::write, &c, &o, &st)
                   : quern_decompress_stream(job.format, Collect::read, &c, Collect::write, &c, &o, &st);
      result = std::move(c.out);
      break;
    }
  }
  // A success leaves error as it was, so a failure in one round is still there after later calls
  // succeed.
  if (e != QUERN_OK) error = std::string(job.format) + ": " + st.message;
  return result;
}

TEST(Threads, MixedFormatsAtOnceGiveTheSingleThreadedBytes) {
  constexpr std::size_t kJobCount = sizeof kJobs / sizeof kJobs[0];
  static_assert(kJobCount >= 8);
  std::vector<Bytes> plain(kJobCount), packed(kJobCount);
  for (std::size_t i = 0; i < kJobCount; ++i) {
    // A seed per job gives each thread different input, so output mixed up between threads would
    // show.
    plain[i] = sample(kJobs[i].size, static_cast<std::uint32_t>(i + 1));
    std::string error;
    packed[i] = call(kJobs[i], true, plain[i], error);
    ASSERT_EQ(error, "");
  }
  // All threads start together, each compressing and restoring its input twice.
  std::vector<std::string> errors(kJobCount);
  // Each thread writes only its own element here and in errors, and neither vector is resized
  // while threads run, so no lock is needed.
  std::vector<int> mismatches(kJobCount, 0);
  // The count must equal the number of threads: with a higher one they would wait for ever.
  std::latch start(static_cast<std::ptrdiff_t>(kJobCount));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kJobCount; ++i) {
    // The index is copied because the loop goes on changing it; the rest is captured by reference
    // and lives past the joins.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int round = 0; round < 2; ++round) {
        Bytes p = call(kJobs[i], true, plain[i], errors[i]);
        Bytes d = call(kJobs[i], false, p, errors[i]);
        // Adds 0 to 2 per round, so a job can reach 4.
        mismatches[i] += (p != packed[i]) + (d != plain[i]);
      }
    });
  }
  // Joining first makes the threads' writes visible to the checks below.
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < kJobCount; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_EQ(mismatches[i], 0) << kJobs[i].format << " option " << kJobs[i].option;
  }
}

}  // namespace
