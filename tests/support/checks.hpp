#pragma once
// The checks that the program tests share: the verdict lines and the report line as the programs
// print them, the known-stream check and the round trip.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/data.hpp"

namespace testing_support {

// The verdict lines of the decoders that give one.
inline const std::string kSuccessLine = " ** successful most likely error free decompression ** \n";
inline const std::string kBadInputLine = " *** bad input file on decompress *** \n";

// The report line as the shell prints it, with its seconds as "T"; compare it with
// withoutSeconds(output), since a loaded machine may take more than the 5 ms that print as 0.00.
std::string reportLine(const std::string& in, std::uint64_t inBytes, const std::string& out,
                       std::uint64_t outBytes);
std::string withoutSeconds(std::string out);

// Standard output without the progress marks (">") in front.
std::string afterMarks(const std::string& out);
std::size_t countOf(const std::string& s, char c);

// A plain input and the stream that a program must make of it.
struct KnownStream {
  const char* name;
  Bytes plain;
  std::string packed;          // hex bytes; "" where only the size is known
  std::size_t packedSize = 0;  // the size, where packed is ""
  // The progress marks printed in both directions, where they are checked: then standard output
  // is exactly the marks, the success line (when decompressing, for programs that print
  // verdicts) and the report line.
  std::optional<std::string> marks = std::nullopt;
};

// Compresses each plain input (compressArgs before the file names) and expects the known stream;
// decompresses the known stream and expects the plain input back. Both runs end with status 0, no
// message and the report line; a program that prints verdicts prints the success line before it.
void expectKnownStreams(const std::string& program, const std::vector<KnownStream>& streams,
                        const std::vector<std::string>& compressArgs = {"c"});

// Compresses and decompresses a file with the program (extra arguments go before the names when
// compressing); expects exit status 0 both ways and the original bytes back.
void expectRoundTrip(const std::string& program, const std::string& inputPath,
                     const std::vector<std::string>& compressArgs = {"c"});

// The same for bytes.
void expectRoundTripOf(const std::string& program, const Bytes& data,
                       const std::vector<std::string>& compressArgs = {"c"});

// A failed argument test (no arguments, a wrong mode word) prints exactly the usage text.
void expectUsage(const std::string& program, const std::string& usage);

}  // namespace testing_support
