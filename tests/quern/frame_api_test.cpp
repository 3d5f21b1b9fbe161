// The C API's frame functions: memory and stream forms, the frame's own description, and the
// codes, messages and offsets of their failures.

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "include/quern.h"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

// Feeds the stream functions from a Bytes it borrows, which must outlive it. pos carries the place
// from one call to the next, so a Reader serves a single pass; the decompression below takes a new
// one.
struct Reader {
  const Bytes* data;
  std::size_t pos = 0;
  static ptrdiff_t read(void* ctx, void* buf, size_t n) {
    auto* r = static_cast<Reader*>(ctx);
    // At the end of the data the minimum is 0, and the callback's return of 0 tells the caller
    // that the input is over.
    std::size_t take = std::min(n, r->data->size() - r->pos);
    std::memcpy(buf, r->data->data() + r->pos, take);
    r->pos += take;
    return static_cast<ptrdiff_t>(take);
  }
};

int append(void* ctx, const void* buf, size_t n) {
  auto* out = static_cast<Bytes*>(ctx);
  out->insert(out->end(), static_cast<const std::uint8_t*>(buf), static_cast<const std::uint8_t*>(buf) + n);
  return 0;
}

// The alloc functions hand over a buffer that is released with std::free. The bytes are copied out
// first; after this call the pointer is dead and must not be passed here again.
Bytes taken(void* p, size_t n) {
  Bytes b(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + n);
  std::free(p);
  return b;
}

TEST(FrameApi, MemoryAndStreamFormsAgree) {
  const Bytes data = mixedTestData();
  void* p = nullptr;
  size_t n = 0;
  quern_status status;
  // A null format name has to give the same frame as "melsgar": the stream form below names that
  // format and must produce equal bytes.
  ASSERT_EQ(quern_frame_compress_alloc(nullptr, data.data(), data.size(), &p, &n, nullptr, &status), QUERN_OK)
      << status.message;
  const Bytes packed = taken(p, n);

  Reader reader{&data};
  Bytes streamed;
  ASSERT_EQ(quern_frame_compress_stream("melsgar", Reader::read, &reader, append, &streamed, nullptr, &status), QUERN_OK)
      << status.message;
  EXPECT_EQ(streamed, packed);

  quern_frame_info info;
  ASSERT_EQ(quern_frame_info_read(packed.data(), packed.size(), &info, &status), QUERN_OK) << status.message;
  EXPECT_STREQ(info.format, "melsgar");
  EXPECT_EQ(info.original_size, data.size());
  EXPECT_EQ(info.frame_size, packed.size());
  // The checksum is taken over the original data, not over the compressed stream.
  EXPECT_EQ(info.checksum, XXH3_64bits(data.data(), data.size()));
  EXPECT_EQ(info.block_size, 0x7fffffffu);
  EXPECT_EQ(info.blocks, 1u);
  EXPECT_TRUE(info.intact);

  ASSERT_EQ(quern_frame_decompress_alloc(packed.data(), packed.size(), &p, &n, nullptr, &status), QUERN_OK)
      << status.message;
  EXPECT_TRUE(taken(p, n) == data);
  Reader frames{&packed};
  Bytes restored;
  ASSERT_EQ(quern_frame_decompress_stream(Reader::read, &frames, append, &restored, nullptr, &status), QUERN_OK)
      << status.message;
  EXPECT_TRUE(restored == data);
  // status starts uninitialised, so an empty message shows that a successful call writes the field
  // instead of leaving it alone.
  EXPECT_EQ(status.message, std::string());
}

// A non-zero return asks the library to stop, which the "cancelled" case below expects as
// QUERN_E_CANCELLED.
int cancelAtOnce(void*, uint64_t, uint64_t) { return 1; }

TEST(FrameApi, FailuresComeWithTheirCodeMessageAndOffset) {
  const Bytes data = mixedTestData();
  void* p = nullptr;
  size_t n = 0;
  quern_status status;
  ASSERT_EQ(quern_frame_compress_alloc("tarvel", data.data(), data.size(), &p, &n, nullptr, &status), QUERN_OK);
  const Bytes packed = taken(p, n);
  Bytes flipped = packed;
  // Byte 100 lies past the 20-byte header and the 4-byte chunk size, inside the stream of block 1.
  // The header check therefore still holds, and the damage shows as a wrong checksum of that
  // block.
  flipped[100] ^= 1;

  quern_options withOption = {};
  withOption.has_option = 1;
  withOption.option = 9;
  quern_options bounded = {};
  bounded.max_output = 1000;
  quern_options cancelling = {};
  cancelling.progress = cancelAtOnce;

  struct Case {
    const char* what;
    std::function<quern_error()> call;
    quern_error code;
    const char* message;
    // The flipped bit is reported at 0, where frame 1 starts, and the cut at 30, the length of the
    // input that was passed.
    std::int64_t offset;  // of damage; -1 for other codes
  } cases[] = {
      {"unknown format", [&] { return quern_frame_compress_alloc("nosuch", data.data(), data.size(), &p, &n, nullptr, &status); },
       QUERN_E_ARGUMENT, "unknown format nosuch", -1},
      {"option of drunok out of range",
       [&] { return quern_frame_compress_alloc("drunok", data.data(), data.size(), &p, &n, &withOption, &status); },
       QUERN_E_ARGUMENT, "option 9 of format drunok is not one of 0 to 7", -1},
      {"a flipped bit", [&] { return quern_frame_decompress_alloc(flipped.data(), flipped.size(), &p, &n, nullptr, &status); },
       QUERN_E_DAMAGED, "the input is damaged: frame 1: the checksum of block 1 does not match its stream", 0},
      {"more than the bound", [&] { return quern_frame_decompress_alloc(packed.data(), packed.size(), &p, &n, &bounded, &status); },
       QUERN_E_LIMIT, "the input decodes to more than the bound of 1000 bytes", -1},
      {"cancelled", [&] { return quern_frame_compress_alloc("tarvel", data.data(), data.size(), &p, &n, &cancelling, &status); },
       QUERN_E_CANCELLED, "cancelled by the progress callback", -1},
      {"cut", [&] { return quern_frame_decompress_alloc(packed.data(), 30, &p, &n, nullptr, &status); }, QUERN_E_DAMAGED,
       "the input is cut short: it ends inside frame 1", 30},
  };
  for (const Case& c : cases) {
    // p is made non-null before each call, so the null check at the end proves that the failing
    // call cleared it. The lambdas capture p by reference and therefore pass on this value.
    p = &status;
    EXPECT_EQ(c.call(), c.code) << c.what;
    EXPECT_EQ(status.code, c.code) << c.what;
    EXPECT_STREQ(status.message, c.message) << c.what;
    EXPECT_EQ(status.offset, c.offset) << c.what;
    EXPECT_EQ(p, nullptr) << c.what;
  }

  // A read callback that claims more bytes than it was given room for is a read error.
  auto overclaim = [](void*, void*, size_t n) { return static_cast<ptrdiff_t>(n + 1); };
  Bytes ignored;
  // overclaim captures nothing, so it converts to the plain function pointer that the C API takes,
  // and its null context goes unused.
  EXPECT_EQ(quern_frame_compress_stream("tarvel", overclaim, nullptr, append, &ignored, nullptr, &status),
            QUERN_E_READ);
  EXPECT_EQ(quern_frame_decompress_stream(overclaim, nullptr, append, &ignored, nullptr, &status), QUERN_E_READ)
      << status.message;

  // Read without decoding, the flipped frame is whole but not intact; a cut one is no frame.
  quern_frame_info info;
  EXPECT_EQ(quern_frame_info_read(flipped.data(), flipped.size(), &info, &status), QUERN_OK);
  EXPECT_FALSE(info.intact);
  EXPECT_EQ(quern_frame_info_read(packed.data(), packed.size() - 1, &info, &status), QUERN_E_DAMAGED);
}

}  // namespace
