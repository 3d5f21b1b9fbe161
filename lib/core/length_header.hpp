#pragma once
// The 4-byte length header of the programs that store the uncompressed length: a signed 32-bit
// count, least significant byte first. Inputs of 2 GiB or more cannot be described, and a stored
// value of 2^31 or more cannot come from a valid file.

#include <cstdint>

#include "core/files.hpp"

namespace core {

// Measures the input (which rewinds it) for the header; ends the run with a message if it is
// 2 GiB or more, or cannot be measured (a pipe), before anything is written.
std::uint32_t lengthForHeader(InputFile& in);

template <class Sink>
void writeLengthHeader(Sink& out, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) out.put(static_cast<std::uint8_t>(length >> (8 * i)));
}

// Reads the n header bytes of a compressed file; a shorter file is not one of ours.
void readHeaderBytes(InputFile& in, std::uint8_t* header, int n);

// The length stored in the first four header bytes; a negative length ends the run.
std::uint32_t lengthFromHeader(const InputFile& in, const std::uint8_t* header);

}  // namespace core
