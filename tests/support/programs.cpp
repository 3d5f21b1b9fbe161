/*
 * Joins the build's list of program names with a table of what is known about each format. factsOf
 * finds a row by name, and formatPrograms sends each name in FORMAT_PROGRAMS through it, so the
 * result keeps the build's order and leaves out rows that the build does not name. A name without
 * a row still gets an entry, with described false, which requireProgram turns into a test failure.
 * Both lists are function-local statics built on first use, so they can be called while other
 * static objects are being initialised.
 */
#include "tests/support/programs.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/run.hpp"

namespace testing_support {

namespace {

ProgramFacts fact(const char* name, Framing framing, std::size_t headerBytes,
                  std::vector<std::string> compressArgs, bool printsVerdict,
                  std::vector<std::string> largeTableArgs = {}) {
  // The values follow the declaration order of ProgramFacts, so a field added or moved there must
  // be matched here. The true is described.
  return {
      name,         true, framing, headerBytes, std::move(compressArgs), std::move(largeTableArgs),
      printsVerdict};
}

// One line per format. drunok compresses with option 0 (16 MiB of tables), and with option 3
// (128 MiB) where the tables must not fit a small address space.
const std::vector<ProgramFacts>& factTable() {
  static const std::vector<ProgramFacts> table = {
      fact("tarvel", Framing::EndFlag, 0, {"c"}, false),
      fact("tarvena", Framing::EndFlag, 0, {"c"}, false),
      fact("tarvenu", Framing::EndFlag, 0, {"c"}, false),
      fact("drunel", Framing::LengthHeader, 4, {"c"}, false),
      fact("drunok", Framing::LengthHeader, 5, {"c", "0"}, false, {"c", "3"}),
      fact("melskor", Framing::BitVerdict, 0, {"c"}, true),
      fact("melskorin", Framing::BitVerdict, 0, {"c"}, true),
      fact("melsdra", Framing::BitVerdict, 0, {"c"}, true),
      fact("druna", Framing::BitVerdict, 0, {"c"}, true),
      fact("drunis", Framing::BitVerdict, 0, {"c"}, true),
      fact("borvin", Framing::BitVerdict, 0, {"c"}, true),
      fact("melstane", Framing::LengthHeader, 4, {"c"}, true),
      fact("melsvio", Framing::LengthHeader, 4, {"c"}, true),
      fact("melsgar", Framing::LengthHeader, 4, {"c"}, true),
      fact("ondrel", Framing::MultiSymbol, 0, {"c"}, false),
  };
  return table;
}

}  // namespace

ProgramFacts factsOf(const std::string& name) {
  for (const ProgramFacts& f : factTable())
    if (f.name == name) return f;
  ProgramFacts unknown;
  unknown.name = name;
  unknown.compressArgs = {"c"};
  return unknown;
}

const std::vector<ProgramFacts>& formatPrograms() {
  static const std::vector<ProgramFacts> list = [] {
    std::vector<ProgramFacts> out;
    // Names are split at white space; an empty list gives no entries.
    std::istringstream names(FORMAT_PROGRAMS);
    for (std::string n; names >> n;) out.push_back(factsOf(n));
    return out;
  }();
  return list;
}

void requireProgram(const ProgramFacts& p) {
  // A failed ASSERT returns from this function only, so the calling test goes on unless it checks
  // for a fatal failure.
  ASSERT_TRUE(p.described) << p.name
                           << " is built but has no facts: add them to tests/support/programs.cpp";
  ASSERT_TRUE(fileExists(programPath(p.name))) << p.name << " is not built";
}

std::string programCaseName(const ProgramFacts& p) { return p.name; }

}  // namespace testing_support
