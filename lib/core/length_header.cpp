/*
 * Converts between an input's length and the 32-bit header field, ending the run when a value does
 * not fit in 31 bits.
 */
#include "core/length_header.hpp"

#include "core/errors.hpp"

namespace core {

std::uint32_t lengthForHeader(InputFile& in) {
  std::int64_t size = in.fileSize();
  if (size < 0) fail(Error::Argument, "cannot measure the length of %s: not a regular file", in.name());
  if (size > 0x7fffffff)
    fail(Error::Argument, "%s is %lld bytes long; this format holds at most 2147483647 bytes", in.name(),
         static_cast<long long>(size));
  return static_cast<std::uint32_t>(size);
}

void readHeaderBytes(InputFile& in, std::uint8_t* header, int n) {
  for (int i = 0; i < n; ++i) {
    int c = in.get();
    if (c < 0)
      fail(Error::Damaged, "%s is not a compressed file: it is %d bytes long, shorter than its %d-byte header",
           in.name(), i, n);
    header[i] = static_cast<std::uint8_t>(c);
  }
}

std::uint32_t lengthFromHeader(const InputFile& in, const std::uint8_t* header) {
  // Bytes 00 01 00 00 give 256. The top byte is widened to unsigned first, since as an int a shift
  // by 24 could reach the sign bit.
  std::uint32_t length = header[0] | header[1] << 8 | header[2] << 16 |
                         static_cast<std::uint32_t>(header[3]) << 24;
  // A top byte of 0x80 or more ends up here.
  if (length > 0x7fffffff)
    fail(Error::Damaged, "%s is damaged: its header gives a negative length (%d bytes)", in.name(),
         static_cast<std::int32_t>(length));
  return length;
}

}  // namespace core
