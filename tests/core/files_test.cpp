/*
 * Exercises the file classes on real files in a scratch folder. Single-byte and block calls are
 * interleaved, and both must advance one shared position. The output test then closes the file and
 * compares its contents.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

// Sizes and positions past 4 GiB: a sparse 5 GiB file read to its end in large blocks.
TEST(InputFile, PositionsAreSixtyFourBits) {
  ScratchDir dir;
  const std::string path = dir.path("sparse");
  const std::int64_t size = (std::int64_t{5} << 30) + 3;
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);

  core::InputFile in;
  ASSERT_TRUE(in.open(path.c_str()));
  EXPECT_EQ(in.fileSize(), size);
  std::vector<std::uint8_t> block(64 << 20);
  // 5 GiB + 3 gives 80 full blocks; the 81st read returns 3 bytes and ends the loop with the whole
  // file consumed.
  while (in.read(block.data(), block.size()) == block.size()) {
  }
  EXPECT_EQ(in.position(), size);
  EXPECT_EQ(in.get(), -1);
}

TEST(InputFile, BytesAndBlocksMix) {
  ScratchDir dir;
  Bytes data = randomBytes(3 << 20, 11);
  writeFile(dir.path("f"), data);
  core::InputFile in;
  ASSERT_TRUE(in.open(dir.path("f").c_str()));
  EXPECT_EQ(in.get(), data[0]);
  std::vector<std::uint8_t> block(2 << 20);
  ASSERT_EQ(in.read(block.data(), block.size()), block.size());
  EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin() + 1));
  // Byte 0 went to get() and the next 2 MiB to the block, so this is index 2 MiB + 1.
  EXPECT_EQ(in.get(), data[block.size() + 1]);
  EXPECT_EQ(in.position(), static_cast<std::int64_t>(block.size() + 2));
  in.rewind();
  EXPECT_EQ(in.get(), data[0]);
}

TEST(OutputFile, PositionCountsBufferedBytes) {
  ScratchDir dir;
  core::OutputFile out;
  ASSERT_TRUE(out.open(dir.path("o").c_str()));
  Bytes data = randomBytes(3 << 20, 12);
  out.put(data[0]);
  out.write(data.data() + 1, data.size() - 1);
  // Asked before close(), while bytes may still be waiting in the buffer.
  EXPECT_EQ(out.position(), static_cast<std::int64_t>(data.size()));
  out.close();
  EXPECT_EQ(readFile(dir.path("o")), data);
}

}  // namespace
