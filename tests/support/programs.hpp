#pragma once
// The programs under test: the build's list of the programs that each front one format
// (FORMAT_PROGRAMS in CMakeLists.txt), and a small table of facts about each format that the
// suites over all programs (damaged, environment, fuzzer findings) need. A program folder added
// to the build is in every such suite at once; until its facts are in tests/support/programs.cpp
// its cases fail and say so.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

// How a decoder knows where its stream ends.
enum class Framing {
  EndFlag,       // byte coder with an end flag before every byte: a cut may decode as the end
  BitVerdict,    // bit coder whose end rule gives a verdict
  LengthHeader,  // 32-bit length first; the decoder must find the data that it promises
  MultiSymbol,   // ondrel: exit status 255 after 14 reads past the end
};

struct ProgramFacts {
  std::string name;
  bool described = false;  // false: the program is built but has no facts in the table
  Framing framing = Framing::BitVerdict;
  std::size_t headerBytes = 0;            // length field (and option byte) at offset 0
  std::vector<std::string> compressArgs;  // mode word and options before the file names
  // Compress arguments under which the tables take more than 32 MiB (empty: compressArgs).
  std::vector<std::string> largeTableArgs;
  bool printsVerdict = false;  // decompressing prints the success or the bad-input line

  // Foreign input may decode without end: certain decisions cost the decoder no input.
  bool endlessOnForeignInput() const {
    return framing == Framing::EndFlag || framing == Framing::BitVerdict;
  }
  // The exit status of a decoder that refuses its input.
  int refusalStatus() const { return framing == Framing::MultiSymbol ? 255 : 1; }
  const std::vector<std::string>& argsWithLargeTables() const {
    return largeTableArgs.empty() ? compressArgs : largeTableArgs;
  }
};

// Every format program of the build, in the build's order, with its facts.
const std::vector<ProgramFacts>& formatPrograms();

// The facts of one program; a program without facts gets described == false and {"c"}.
ProgramFacts factsOf(const std::string& name);

// Fails the test unless the program has facts in the table and is built.
void requireProgram(const ProgramFacts& p);

// For parameterised suites: the program's name as the case name and in messages.
inline void PrintTo(const ProgramFacts& p, std::ostream* os) { *os << p.name; }
std::string programCaseName(const ProgramFacts& p);

}  // namespace testing_support
