#pragma once
// Test inputs, the same bytes on every machine: deterministic generators of the kinds of data the
// programs meet (text, binaries, runs, every byte value, repeats far apart), and the sample files
// built from them and from the committed files in tests/samples/. No input is read from the
// machine's own files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// Pseudo-random bytes (xorshift): no context repeats, nothing to predict.
Bytes randomBytes(std::size_t n, std::uint32_t seed);

// Text of n bytes: words drawn from a small list (with line ends among them), so that it has
// contexts, repeats and matches like real text. The list is one of the generator's own or the
// caller's.
Bytes textLike(std::size_t n, std::uint32_t seed = 2024);
Bytes textLike(std::size_t n, std::uint32_t seed, const std::vector<std::string>& words);

// Lines prefix + (i * step % modulus) + suffix for i = 0, 1, ... until at least n bytes: text in
// which the same few lines come back in a fixed order.
Bytes numberedLines(std::size_t n, const std::string& prefix, unsigned step, unsigned modulus,
                    const std::string& suffix);

// Data shaped like machine code: instructions of a few byte patterns with small operands and
// growing 32-bit addresses, tables of little-endian integers, zero padding and string tables.
Bytes binaryLike(std::size_t n, std::uint32_t seed);

// Runs of one byte value, from 1 byte to tens of thousands, of few and of many values.
Bytes byteRuns(std::size_t n, std::uint32_t seed);

// Every byte value in order, the given number of times.
Bytes everyByteValue(std::size_t rounds);

// Blocks of random data that come back, sometimes changed in a byte, up to megabytes later:
// matches far back and long ones.
Bytes longRangeRepeats(std::size_t n, std::uint32_t seed);

// Text, random bytes, zeros and every byte value: 47,240 bytes that reach many contexts and
// every position of a byte's coding tree.
Bytes mixedTestData();

// FNV-1a hash, to keep a known stream in a test as its size and hash.
std::uint64_t fnv1a(const Bytes& data);

// The repository's own sources (lib/ and programs/, in the order of their paths): code as text.
Bytes repositorySources();

// A committed file of tests/samples/ (prose.txt, object.bin); a missing one fails the test.
std::string committedSample(const std::string& name);

// The sample files of the round trips, at most maxBytes long each: the committed files and
// generated text, source code (the repository's own lib/ and programs/), binary-like data, runs
// with every byte value, and long-range repeats, of up to 6 MiB. They are written once per test
// process to a scratch folder.
std::vector<std::string> sampleFiles(std::uint64_t maxBytes);

// The old name of sampleFiles.
inline std::vector<std::string> machineFiles(std::uint64_t maxBytes) {
  return sampleFiles(maxBytes);
}

// A large mix of all the generators above, of exactly n bytes, for the long tests.
Bytes largeSample(std::size_t n);

}  // namespace testing_support
