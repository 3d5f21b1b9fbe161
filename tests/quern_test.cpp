// The quern command: its command line as a table of cases (the command, its exit status, its
// messages, the files it leaves), round trips through pipes for every format and of many files,
// bare streams against the programs' own, damaged files, signals, the progress line in a real
// terminal (under tmux) and the bash completion.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

// Each name serves three ways in these tests: as the value of -F, as the program that writes the
// bare stream, and as the suffix of a scratch file. The count and the order matter too: the --best
// test expects "the smallest of 15" and lets the earlier name win a tie in size.
const char* const kFormats[] = {"tarvel", "tarvena", "tarvenu", "drunel",  "drunok",   "melskor", "melskorin", "melsdra",
                                "druna",  "drunis",  "borvin",  "melstane", "melsvio", "melsgar", "ondrel"};

// Wraps s in single quotes, inside which the shell expands nothing. A quote within s closes the
// string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. The result can
// itself be quoted again, which the tmux and completion tests need for a command within a command.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs shell commands in dir, where quern (and any program of the suite) is the built one.
RunResult shellIn(const ScratchDir& dir, const std::string& commands) {
  // PROGRAM_DIR goes in front of PATH so that the built programs win over installed ones of the
  // same name. Should cd fail, the script stops with status 99 before any command can touch files
  // in another directory. Only the directories are quoted; commands is meant to be read by the
  // shell, with its pipes and redirections.
  std::string script = "PATH=" + quoted(PROGRAM_DIR) + ":$PATH; cd " + quoted(dir.dir()) + " || exit 99\n" + commands;
  return runShell(script);
}


// The files every case starts with: two texts, a frame of a third, the same frame with a
// flipped bit in its stream, and an empty folder.
void standardFiles(const ScratchDir& dir) {
  // The sizes 5000, 7000 and 3000 are written out in the messages and listings that the table
  // expects ("a: 5000 -> ...", "3000 -> "), and in block counts: 5000 bytes at 1K make 5 blocks,
  // at 2K they make 3. A change here means a change in those rows.
  writeFile(dir.path("a"), wordText(5000, 1));
  writeFile(dir.path("b"), wordText(7000, 2));
  writeFile(dir.path("c"), wordText(3000, 3));
  // An ASSERT_ macro returns from the function it stands in, so this function has to be void, and
  // a failure here ends only the setup, not the test that called it. The text c is removed so that
  // a row can check whether quern -d c.qrn creates it.
  ASSERT_EQ(shellIn(dir, "quern -c c > c.qrn && rm c").status, 0);
  // Byte 40 has to lie in the stream of block 1, past the headers, because the rows for bad.qrn
  // expect the message about the checksum of block 1. If the headers grow, this position has to
  // move with them.
  Bytes bad = readFile(dir.path("c.qrn"));
  bad[40] ^= 0x10;
  writeFile(dir.path("bad.qrn"), bad);
  std::filesystem::create_directory(dir.path("dir"));
}

// One row of the table. Every row runs in a scratch directory of its own, so rows do not depend on
// one another or on their order. The file names are relative to that directory.
struct Case {
  const char* command;   // shell commands; the last one's status is the case's
  int status;
  // The expression after "~" is searched for, not matched against the whole text, so a row that
  // means all of standard error has to write ^ and $ itself. An empty string demands that nothing
  // was printed.
  const char* err;       // standard error exactly, or a regular expression for it after "~"
  const char* out;       // standard output: "" empty, "*" not empty, else its start
  // Files that must exist once the command has run, and below it files that must not. Both are
  // checked before the shell check in after, which may therefore create files of its own.
  std::vector<const char*> present;
  std::vector<const char*> absent;
  const char* after = nullptr;  // a shell check that must then succeed
};

// How to read a row: {"quern -F drunok -O 3 a", 0, "", "", {"a.qrn"}, {}, "test ..."} must exit
// with 0, print nothing and leave a.qrn; then od skips 6 bytes of the frame, prints the next one
// as a number, and it must be 3, the option. The rows for tarvel read the byte before it, at
// offset 5, and expect 1. In a row of several commands joined by ";" or "|", only the last one's
// status counts, so earlier failures show through the messages or the files.
const Case kCases[] = {
    // Compressing, and the files it leaves.
    {"quern a", 0, "", "", {"a", "a.qrn"}, {}, "quern -dc a.qrn | cmp - a"},
    {"quern a b", 0, "", "", {"a", "a.qrn", "b", "b.qrn"}, {}},
    {"quern -z a", 0, "", "", {"a.qrn"}, {}},
    {"quern a; quern a", 1, "quern: a.qrn already exists; not overwritten (use -f)\n", "", {"a", "a.qrn"}, {}},
    {"quern a; quern -f a", 0, "", "", {"a", "a.qrn"}, {}},
    {"quern --rm a", 0, "", "", {"a.qrn"}, {"a"}},
    {"quern --rm -k a", 0, "", "", {"a", "a.qrn"}, {}},
    {"quern --keep a", 0, "", "", {"a", "a.qrn"}, {}},
    {"quern -c a > out", 0, "", "", {"a", "out"}, {"a.qrn"}, "quern -d < out | cmp - a"},
    {"quern -v -c a > out", 0, "~^a: 5000 -> [0-9]+ bytes .* -> \\(stdout\\)\n$", "", {"out"}, {}, "quern -c a | cmp - out"},
    {"quern -c --rm a > out", 0, "", "", {"a", "out"}, {"a.qrn"}},
    {"quern --stdout a | quern -d | cmp - a", 0, "", "", {"a"}, {"a.qrn"}},
    {"quern -o x a", 0, "", "", {"a", "x"}, {"a.qrn"}, "quern -dc x | cmp - a"},
    {"quern -ox a", 0, "", "", {"x"}, {"a.qrn"}},
    {"quern < a > out", 0, "", "", {"a", "out"}, {"a.qrn"}, "quern -d < out | cmp - a"},
    {"quern - < a > out", 0, "", "", {"out"}, {"a.qrn"}},
    {"cp a ./-a; quern -- -a", 0, "", "", {"-a", "-a.qrn"}, {}},
    {"quern -F drunok -O 3 a", 0, "", "", {"a.qrn"}, {}, "test \"$(od -An -tu1 -j6 -N1 a.qrn)\" -eq 3"},
    {"quern -Fdrunok -O3 a", 0, "", "", {"a.qrn"}, {}, "test \"$(od -An -tu1 -j6 -N1 a.qrn)\" -eq 3"},
    {"quern --format=tarvel a", 0, "", "", {"a.qrn"}, {}, "test \"$(od -An -tu1 -j5 -N1 a.qrn)\" -eq 1"},
    {"quern --format tarvel a", 0, "", "", {"a.qrn"}, {}, "test \"$(od -An -tu1 -j5 -N1 a.qrn)\" -eq 1"},
    {": > e; quern e", 0, "", "", {"e", "e.qrn"}, {}, "test \"$(quern -dc e.qrn | wc -c)\" -eq 0"},
    {"quern -v a", 0, "~^a: 5000 -> [0-9]+ bytes \\([0-9.]+%\\) with melsgar in [0-9.]+ s \\([0-9.]+ MB/s\\) -> a\\.qrn\n$", "",
     {"a.qrn"}, {}},
    {"quern -v --raw -F tarvel a", 0, "~^a: 5000 -> [0-9]+ bytes \\([0-9.]+%\\) with tarvel, bare in .* -> a\\.tarvel\n$", "",
     {"a.tarvel"}, {}},
    {"quern -o a a", 1, "quern: input and output are the same file: a\n", "", {"a"}, {"a.qrn"}, "cmp a a.orig"},
    {"quern -f -o a a", 1, "quern: input and output are the same file: a\n", "", {"a"}, {}, "cmp a a.orig"},
    {"ln a hard; quern -f -o hard a", 1, "quern: input and output are the same file: hard\n", "", {"a", "hard"}, {}, "cmp a a.orig"},
    {"quern -o nodir/x a", 1, "quern: nodir/x: No such file or directory\n", "", {"a"}, {}},
    {"quern missing", 1, "quern: missing: No such file or directory\n", "", {}, {"missing.qrn"}},
    {"quern a missing b", 1, "quern: missing: No such file or directory\n", "", {"a.qrn", "b.qrn"}, {}},
    {"quern dir", 2, "quern: dir is a directory -- ignored\n", "", {}, {"dir.qrn"}},
    {"quern -q dir", 2, "", "", {}, {"dir.qrn"}},
    {"quern dir a", 2, "quern: dir is a directory -- ignored\n", "", {"a.qrn"}, {}},
    {"quern dir missing", 1, "quern: dir is a directory -- ignored\nquern: missing: No such file or directory\n", "", {}, {}},
    {"quern c.qrn", 2, "quern: c.qrn already has the .qrn suffix -- ignored\n", "", {}, {"c.qrn.qrn"}},
    {"quern -f c.qrn", 0, "", "", {"c.qrn.qrn"}, {}},
    {"quern -c a > /dev/full", 1, "quern: error writing (stdout): No space left on device\n", "", {"a"}, {}},
    {"quern -o /dev/full a", 1, "quern: /dev/full already exists; not overwritten (use -f)\n", "", {"a"}, {}},
    {"quern -f -o /dev/full a", 1, "quern: error writing /dev/full: No space left on device\n", "", {"a"}, {}},

    // Decompressing, testing and listing.
    {"quern -d c.qrn", 0, "", "", {"c", "c.qrn"}, {}},
    {"quern -d --rm c.qrn", 0, "", "", {"c"}, {"c.qrn"}},
    {"quern -d c.qrn; quern -d c.qrn", 1, "quern: c already exists; not overwritten (use -f)\n", "", {"c"}, {}},
    {"quern -dc c.qrn", 0, "", "*", {"c.qrn"}, {"c"}},
    {"quern -d -c -F tarvel c.qrn > c", 0, "", "", {"c"}, {}},
    {"quern -d -o y c.qrn", 0, "", "", {"y", "c.qrn"}, {"c"}},
    {"quern -d < c.qrn > y", 0, "", "", {"y"}, {"c"}},
    {"cat c.qrn c.qrn | quern -d > y", 0, "", "", {"y"}, {}, "quern -dc c.qrn > c && cat c c | cmp - y"},
    {"quern -d a", 1, "quern: a: unknown suffix (.qrn expected); use -c or -o to name the output\n", "", {"a"}, {}},
    {"quern -d -c a", 1, "quern: a is not a quern frame: it does not begin with the frame's magic number\n", "", {}, {}},
    {": > e.qrn; quern -d e.qrn", 1, "quern: e.qrn is empty: it holds no frame\n", "", {}, {"e"}},
    {"head -c 50 c.qrn > cut.qrn; quern -d cut.qrn", 1, "quern: cut.qrn is cut short: it ends inside frame 1\n", "", {}, {"cut"}},
    {"cat c.qrn a > ext.qrn; quern -d ext.qrn", 1, "~^quern: ext\\.qrn has data after its last frame that is not a frame \\(from byte [0-9]+ on\\)\n$", "",
     {}, {"ext"}},
    {"quern -d bad.qrn", 1, "quern: bad.qrn is damaged: frame 1: the checksum of block 1 does not match its stream\n", "", {"bad.qrn"},
     {"bad"}},
    {"quern -d < bad.qrn > y", 1, "~^quern: \\(stdin\\) is damaged: frame 1: .*\n$", "", {}, {}},
    {"quern -d dir", 2, "quern: dir is a directory -- ignored\n", "", {}, {}},
    {"quern -t c.qrn", 0, "", "", {"c.qrn"}, {"c"}},
    {"quern -t -v c.qrn", 0, "~^c\\.qrn: ok, 3000 bytes in [0-9.]+ s \\([0-9.]+ MB/s\\)\n$", "", {}, {"c"}},
    {"quern -dt c.qrn", 0, "", "", {}, {"c"}},
    {"quern -td c.qrn", 0, "", "", {"c"}, {}},
    {"quern -t --rm c.qrn", 0, "", "", {"c.qrn"}, {}},
    {"quern -t bad.qrn c.qrn", 1, "quern: bad.qrn is damaged: frame 1: the checksum of block 1 does not match its stream\n", "", {}, {}},
    {"quern -t < c.qrn", 0, "", "", {}, {}},
    {"quern -l c.qrn", 0, "", "Frames Blocks  Format    Option   Compressed     Original   Ratio  Check File\n     1      1  melsgar        -", {}, {}},
    {"quern -lv c.qrn | tail -1", 0, "", "  frame 1 at byte 0: melsgar, 1 block (block size 2147483647), 3000 -> ", {}, {}},
    {"quern -F tarvel -c c.qrn > t.qrn; quern -lv t.qrn | tail -1", 0, "", "  frame 1 at byte 0: tarvel, 1 block (block size any), ", {}, {}},
    {"quern -l bad.qrn", 1, "quern: bad.qrn is damaged: frame 1: the checksum of block 1 does not match its stream\n", "*", {}, {},
     "quern -l bad.qrn | grep -q ' BAD   bad.qrn$'"},
    {"quern -F drunok -O 2 -c a > d.qrn; cat c.qrn d.qrn > two.qrn; quern -l two.qrn | tail -1", 0, "",
     "     2      2  mixed          -", {}, {}},
    {"quern -l a", 1, "quern: a is not a quern frame: it does not begin with the frame's magic number\n", "", {}, {}},

    // Bare streams.
    {"quern --raw -F tarvel a", 0, "", "", {"a", "a.tarvel"}, {"a.qrn"}, "tarvel c a p > /dev/null && cmp p a.tarvel"},
    {"quern --raw -F tarvel a && rm a && quern --raw -F tarvel -d a.tarvel", 0, "", "", {"a", "a.tarvel"}, {}, "cmp a a.orig"},
    {"quern --raw -F tarvel a && quern --raw -F tarvel -t a.tarvel", 0, "", "", {"a.tarvel"}, {}},
    {"quern --raw -F tarvel -d c.qrn", 1, "quern: c.qrn: unknown suffix (.tarvel expected); use -c or -o to name the output\n", "", {}, {}},
    {"quern --raw -F melsgar -c a | quern --raw -F melsgar -d -c | cmp - a", 0, "", "", {}, {}},
    {"quern --raw -F melskor -d -c a > y", 1,
     "~^quern: a is damaged: the melskor decoder gives the bad-input verdict.*\n$", "", {}, {}},

    // Refusals of the command line: nothing is read or written.
    {"quern -x a", 1, "quern: unknown option -x (quern --help lists the options)\n", "", {}, {"a.qrn"}},
    {"quern --bogus a", 1, "quern: unknown option --bogus (quern --help lists the options)\n", "", {}, {"a.qrn"}},
    {"quern --keep=1 a", 1, "quern: option --keep takes no value\n", "", {}, {"a.qrn"}},
    {"quern -F", 1, "quern: option -F needs a format name\n", "", {}, {}},
    {"quern a -o", 1, "quern: option -o needs a file name\n", "", {}, {"a.qrn"}},
    {"quern -F drunok a -O", 1, "quern: option -O needs a number\n", "", {}, {"a.qrn"}},
    {"quern --format= a", 1, "quern: option --format needs a format name\n", "", {}, {"a.qrn"}},
    {"quern -F nosuch a", 1, "quern: unknown format 'nosuch' (quern --list-formats lists them)\n", "", {}, {"a.qrn"}},
    {"quern -O 3 a", 1, "quern: format melsgar takes no option (-O)\n", "", {}, {"a.qrn"}},
    {"quern -F drunok -O 9 a", 1, "quern: -O 9 is out of range: drunok takes 0 to 7\n", "", {}, {"a.qrn"}},
    {"quern -F drunok -O x a", 1, "quern: -O takes a number, not 'x'\n", "", {}, {"a.qrn"}},
    {"quern -o x a b", 1, "quern: -o names one output, but 2 files were given\n", "", {}, {"x", "a.qrn", "b.qrn"}},
    {"quern --raw a", 1, "quern: --raw needs -F NAME: a bare stream does not say its format\n", "", {}, {"a.qrn", "a.tarvel"}},
    {"quern --raw -F tarvel -l a", 1, "quern: -l lists frames; a bare stream (--raw) has none\n", "", {}, {}},

    // Blocks and threads, and files side by side: the messages come in the order of the files.
    {"quern -B 1K -T 4 -c a > x && quern -B 1K -T 1 -c a | cmp - x && quern -B1K -T0 -c a | cmp - x", 0, "", "", {}, {},
     "quern -lv x | tail -1 | grep -q '5 blocks (block size 1024), 5000 -> ' && quern -d -T 3 < x | cmp - a"},
    {"quern --threads=2 --block-size=2K -c a > x; quern -lv x | tail -1", 0, "", "  frame 1 at byte 0: melsgar, 3 blocks (block size 2048), 5000 -> ",
     {}, {}},
    {"quern -B 8K -c a > x; quern -c a | cmp - x", 0, "", "", {}, {}},
    {"quern -B 0 -F tarvel -c a > x; quern -lv x | tail -1", 0, "", "  frame 1 at byte 0: tarvel, 1 block (block size any), ", {}, {}},
    {"quern -v -T 4 a b missing", 1, "~^a: 5000 -> [^\n]*\nb: 7000 -> [^\n]*\nquern: missing: No such file or directory\n$", "",
     {"a.qrn", "b.qrn"}, {}},
    {"quern -T 4 a missing b dir c.qrn", 1,
     "quern: missing: No such file or directory\nquern: dir is a directory -- ignored\nquern: c.qrn already has the .qrn suffix -- ignored\n", "",
     {"a.qrn", "b.qrn"}, {}},
    {"quern --rm a a", 1, "quern: a: No such file or directory\n", "", {"a.qrn"}, {"a"}},
    {"quern -f a a.qrn", 0, "", "", {"a.qrn", "a.qrn.qrn"}, {}, "quern -dc a.qrn.qrn | cmp - a.qrn"},
    {"quern -T 3 -B 1K -c a b > x; quern -d -T 2 < x > y; cat a b | cmp - y", 0, "", "", {}, {}},
    {"quern -T x a", 1, "quern: -T takes a number of threads, not 'x'\n", "", {}, {"a.qrn"}},
    {"quern -T", 1, "quern: option -T needs a number of threads\n", "", {}, {}},
    {"quern -B 2G a", 1, "quern: -B takes a block size of 1 byte to 1G, or 0 for one block, not '2G'\n", "", {}, {"a.qrn"}},
    {"quern --block-size=12Q a", 1, "quern: -B takes a block size of 1 byte to 1G, or 0 for one block, not '12Q'\n", "", {}, {"a.qrn"}},
    {"quern --markdown a", 1, "quern: --markdown goes with --bench\n", "", {}, {"a.qrn"}},
    {"quern --format-only a", 1, "quern: --format-only goes with --bench\n", "", {}, {"a.qrn"}},
    {"quern --best --raw -F tarvel a", 1, "quern: --best keeps the smallest frame; it does not go with --raw\n", "", {}, {"a.tarvel"}},
    {"quern -b -o x a", 1, "quern: --bench writes no file; -o does not go with it\n", "", {}, {"x"}},
    {"quern -b --raw -F tarvel a", 1, "quern: --raw does not go with --bench (--bench --format-only measures the bare streams)\n", "", {}, {}},
    {"quern --identify --raw -F tarvel a", 1, "quern: --raw does not go with --identify, which reads bare streams\n", "", {}, {}},
    {"quern -b -F tarvel -O 3 a", 1, "quern: format tarvel takes no option (-O)\n", "", {}, {}},
    {"quern --identify c.qrn", 0, "", "c.qrn: a quern frame of melsgar (quern -l lists it)\n", {}, {}},
    {"quern --identify -F tarvel -F ondrel a", 1, "quern: a: no format decodes it to a clean end\n", "", {}, {}},
    {"quern --identify missing", 1, "quern: missing: No such file or directory\n", "", {}, {}},

    // Answers printed at once.
    {"quern -h", 0, "", "Usage: quern [OPTION]... [FILE]...\n", {}, {}},
    {"quern --help a", 0, "", "Usage: quern", {}, {"a.qrn"}},
    {"quern -x --help", 1, "quern: unknown option -x (quern --help lists the options)\n", "", {}, {}},
    {"quern -V", 0, "", "quern 1.0.0 (frame version 1", {}, {}},
    {"quern --version", 0, "", "quern 1.0.0", {}, {}},
    {"quern --list-formats | wc -l", 0, "", "16\n", {}, {}},
    {"quern --list-formats | head -2", 0, "",
     "format      text size  c MB/s  d MB/s  memory        model\n"
     "tarvel      6,506,745   18.42   14.65  64 MiB        order-2 counts per byte-tree node, end flag before every byte\n",
     {}, {}},
};

// Each row is set up, run and checked in the same order: the files, the command, its status, its
// messages, its output, the files left, then the extra check. Apart from the copy of a, the checks
// are EXPECT_, so one wrong row reports all its differences and the rows after it still run.
TEST(QuernCommand, TableOfCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    ScratchDir dir;
    standardFiles(dir);
    // The copy lets a row prove that a refused command left its input alone: after "quern -f -o a
    // a", the check is "cmp a a.orig".
    ASSERT_EQ(shellIn(dir, "cp a a.orig").status, 0);
    RunResult r = shellIn(dir, c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string err = c.err;
    // The "~" is only a mark for the table, so substr(1) takes it off before the rest is compiled
    // as an expression. The test for an empty string comes first because err[0] is then no real
    // character.
    if (!err.empty() && err[0] == '~') {
      EXPECT_TRUE(std::regex_search(r.err, std::regex(err.substr(1)))) << r.err;
    } else {
      EXPECT_EQ(r.err, err);
    }
    const std::string out = c.out;
    if (out == "*") {
      EXPECT_NE(r.out, "");
    } else {
      // With text in the table, only that many characters of the output are compared, so "Usage:
      // quern" passes for the whole help text. With an empty string the length becomes npos and
      // the whole output is compared; a length of 0 would accept any output at all.
      EXPECT_EQ(r.out.substr(0, out.empty() ? std::string::npos : out.size()), out);
    }
    for (const char* f : c.present) EXPECT_TRUE(fileExists(dir.path(f))) << f << " is missing";
    for (const char* f : c.absent) EXPECT_FALSE(fileExists(dir.path(f))) << f << " is there";
    // The check runs in the same directory, on the files the command left. It comes last because
    // it may add files: the row for two joined frames decodes c.qrn into c here to compare it with
    // y.
    if (c.after != nullptr) {
      EXPECT_EQ(shellIn(dir, c.after).status, 0) << c.after;
    }
  }
}

// The fifteen formats through pipes both ways (the length-header ones hold their input first),
// and their bare streams byte for byte as the programs write them.
TEST(QuernCommand, EveryFormatThroughPipesAndAsItsProgramWritesIt) {
  // All formats share one directory. The files prog and raw are overwritten by redirection or by
  // the format's own program on each round, and the frames stay in the pipes, so nothing has to be
  // removed between formats.
  ScratchDir dir;
  writeFile(dir.path("in"), mixedTestData());
  for (const char* f : kFormats) {
    SCOPED_TRACE(f);
    const std::string format = f;
    // The two command lines spell the option differently: the format's own program takes it as a
    // word after c ("drunok c 2 in prog"), quern takes it as -O 2. Both have to say the same
    // number or the bare streams could not be compared byte for byte.
    const std::string programArgs = format == "drunok" ? "c 2" : "c";
    const std::string quernArgs = format == "drunok" ? "-F drunok -O 2" : "-F " + format;
    // One chain of && steps, so the first failure decides the status. The input goes through a
    // frame and back by pipes; the program writes prog; quern --raw must give the same bytes both
    // from a pipe and from the named file; last, the bare stream is decoded with the format's name
    // alone, without the option. What cmp prints goes into the failure message.
    RunResult r = shellIn(dir, "cat in | quern " + quernArgs + " | quern -d | cmp - in && " + format + " " + programArgs +
                                   " in prog > /dev/null && cat in | quern --raw " + quernArgs + " > raw && cmp prog raw && " +
                                   "quern --raw " + quernArgs + " -c in | cmp - prog && cat raw | quern --raw -F " + format +
                                   " -d | cmp - in");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// A pipe into a length-header format past 64 MiB: the input is held in an unnamed temporary file.
TEST(QuernCommand, ALargeInputFromAPipeIsHeldInATemporaryFile) {
  ScratchDir dir;
  Bytes big;
  big.reserve(70u << 20);
  // Builds lines until 70 MiB are reached. The numbers jump about (0, 7919, 15838, ...) so that
  // lines differ from their neighbours. From i = 542363 on, the product passes 32 bits and wraps,
  // which is well defined for an unsigned type, so the text is the same on every run. The last
  // line may overshoot the limit, which is why the size is read from big later and not written as
  // a constant.
  for (std::uint32_t i = 0; big.size() < (70u << 20); ++i) {
    Bytes line = fromText("line " + std::to_string(i * 7919 % 100003) + " of the large input\n");
    big.insert(big.end(), line.begin(), line.end());
  }
  writeFile(dir.path("big"), big);
  // TMPDIR points to a new, empty directory, so whatever the command leaves behind can only be its
  // own. The ls after it must print nothing: no temporary file may keep a name there once the
  // command has ended.
  std::filesystem::create_directory(dir.path("tmp"));
  RunResult r = shellIn(dir, "cat big | TMPDIR=$PWD/tmp quern > big.qrn && test -z \"$(ls tmp)\" && "
                             "quern -l big.qrn && cat big.qrn | quern -d | cmp - big");
  EXPECT_EQ(r.status, 0) << r.err;
  // The original size has to appear as a column of its own. The spaces on both sides keep it from
  // matching inside a longer number.
  EXPECT_NE(r.out.find(" " + std::to_string(big.size()) + " "), std::string::npos) << r.out;
}

// Takes four files through compressing, testing, listing and decompressing, with one call for each
// step. --rm makes each step depend on the one before: after compressing, the only source of f0 is
// f0.qrn, so the comparison with f0.orig proves that the content came back from the frame.
TEST(QuernCommand, ManyFilesPerCall) {
  ScratchDir dir;
  for (int i = 0; i < 4; ++i) writeFile(dir.path("f" + std::to_string(i)), wordText(2000 + 1000 * i, 10 + i));
  RunResult r = shellIn(dir, "for f in f0 f1 f2 f3; do cp $f $f.orig; done; quern -F drunel --rm f0 f1 f2 f3 && "
                             "quern -t f0.qrn f1.qrn f2.qrn f3.qrn && quern -l f0.qrn f1.qrn f2.qrn f3.qrn && "
                             "quern -d --rm f0.qrn f1.qrn f2.qrn f3.qrn && for f in f0 f1 f2 f3; do cmp $f $f.orig || exit 1; done && "
                             "ls | wc -l");
  EXPECT_EQ(r.status, 0) << r.err;
  // The listing gives a heading and one line for each of the four files, and wc adds the sixth
  // line. The other steps print nothing to standard output, so an unexpected line from any of them
  // changes this count too.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;  // the listing's 5 lines, and ls
  EXPECT_NE(r.out.find("drunel"), std::string::npos);
  // Eight names remain: the four restored files and their four .orig copies. A frame that --rm
  // failed to remove would raise the number.
  EXPECT_TRUE(r.out.size() >= 2 && r.out.substr(r.out.size() - 2) == "8\n") << r.out;
}

// A flipped bit in any part of a file is an error of -t and of -d, which leaves no output.
TEST(QuernCommand, AFlippedBitAnywhereIsAnError) {
  ScratchDir dir;
  writeFile(dir.path("x"), wordText(20000, 5));
  ASSERT_EQ(shellIn(dir, "quern -F tarvel x").status, 0);
  const Bytes good = readFile(dir.path("x.qrn"));
  // The places are the option byte (offset 6, as the table reads it; tarvel takes no option), one
  // soon after it, the middle, one near the end and the last byte. The later ones are worked out
  // from the size, which depends on how well the text compresses. The explicit std::size_t keeps
  // the types in the list equal, as a braced list in a for loop requires.
  for (std::size_t at : {std::size_t{6}, std::size_t{30}, good.size() / 2, good.size() - 30, good.size() - 1}) {
    // Starts again from the good frame each time, so that a file holds exactly one flipped bit and
    // an earlier flip cannot be what is detected.
    Bytes bad = good;
    bad[at] ^= 0x04;
    writeFile(dir.path("y.qrn"), bad);
    for (const char* how : {"-t y.qrn", "-d y.qrn", "-d < y.qrn > y"}) {
      // In the form "-d < y.qrn > y" the shell creates y itself, whatever quern does. Without the
      // rm, that file would still be there for the next position, and the check on "-d y.qrn"
      // would take it for output left behind.
      RunResult r = shellIn(dir, std::string("rm -f y; quern ") + how);
      EXPECT_EQ(r.status, 1) << how << " at byte " << at;
      // From a pipe the inner decoder may meet the damage before the block's checksum does.
      EXPECT_TRUE(r.err.rfind("quern: y.qrn is ", 0) == 0 || r.err.rfind("quern: (stdin) is ", 0) == 0 ||
                  r.err.rfind("quern: (stdin): damaged", 0) == 0)
          << r.err;
      // Only this form lets quern name and create the output, so only here does the absence of y
      // say something about quern.
      if (std::string(how) == "-d y.qrn") {
        EXPECT_FALSE(fileExists(dir.path("y"))) << "at byte " << at;
      }
    }
  }
}

// ---- Blocks and threads ----------------------------------------------------------------

// The frame is the same bytes at any thread count, from a file and from a pipe, alone or among
// other files of the call; it decodes at any thread count.
TEST(QuernThreads, TheFrameIsTheSameForAnyThreadCount) {
  ScratchDir dir;
  // At -B 16K (16384 bytes) this makes 19 blocks, more than the 4 threads asked for; the smaller
  // files of 40000, 60000 and 80000 bytes make 3, 4 and 5.
  writeFile(dir.path("big"), wordText(300000, 21));
  for (int i = 0; i < 3; ++i) writeFile(dir.path("f" + std::to_string(i)), wordText(40000 + 20000 * i, 30 + i));
  for (const char* format : {"melsgar", "drunok", "tarvel"}) {
    SCOPED_TRACE(format);
    const std::string q = std::string("quern -F ") + format + " -B 16K ";
    // The frame made with -T 1 is the reference for everything after it. The rm at the start
    // clears the frames of the format before, since quern refuses to overwrite an existing a.qrn
    // without -f. A shell loop returns only the status of its last round, hence "|| exit 1" inside
    // each. The call with -T 3 puts big among the small files, and each frame must equal the one
    // its file gave alone.
    RunResult r = shellIn(dir, "rm -f *.qrn *.one; " + q + "-T 1 -c big > big.one && for t in 4 0; do " + q +
                                   "-T $t -c big | cmp - big.one && cat big | " + q + "-T $t | cmp - big.one || exit 1; done && "
                                   "for t in 1 4; do quern -d -T $t -c big.one | cmp - big && cat big.one | quern -d -T $t | cmp - big || exit 1; done && "
                                   "for f in f0 f1 f2; do " + q + "-T 1 -c $f > $f.one || exit 1; done && " + q +
                                   "-T 3 f0 f1 big f2 && for f in f0 f1 f2; do cmp $f.qrn $f.one || exit 1; done && cmp big.qrn big.one && "
                                   "quern -t -T 3 f0.qrn f1.qrn big.qrn f2.qrn");
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A damaged frame of many blocks gives the same message at any thread count, and no output.
TEST(QuernThreads, DamagedFramesOfManyBlocks) {
  // 40000 bytes in blocks of 4K make 10 blocks, so with -T 4 several of them can be in work when
  // the damaged one is met.
  ScratchDir dir;
  writeFile(dir.path("x"), wordText(40000, 6));
  ASSERT_EQ(shellIn(dir, "quern -F tarvel -B 4K x").status, 0);
  const Bytes good = readFile(dir.path("x.qrn"));
  std::vector<Bytes> damaged;
  // Five frames with one flipped bit each, from near the start to near the end, and then two that
  // are cut short: one at a quarter of its length, one that lacks its last 30 bytes.
  for (std::size_t at : {std::size_t{25}, good.size() / 3, good.size() / 2, good.size() - 40, good.size() - 10}) {
    Bytes bad = good;
    bad[at] ^= 0x20;
    damaged.push_back(bad);
  }
  for (std::size_t keep : {good.size() / 4, good.size() - 30})
    damaged.emplace_back(good.begin(), good.begin() + static_cast<long>(keep));
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE("damaged file " + std::to_string(i));
    writeFile(dir.path("y.qrn"), damaged[i]);
    for (const char* how : {"-d y.qrn", "-d < y.qrn > y", "-t y.qrn"}) {
      // Holds the message of the -T 1 run, which the -T 4 run must repeat exactly. It starts anew
      // for each way of reading, because the message names y.qrn in one case and (stdin) in
      // another.
      std::string message;
      for (const char* threads : {"-T 1", "-T 4"}) {
        RunResult r = shellIn(dir, std::string("rm -f y; quern ") + threads + " " + how);
        EXPECT_EQ(r.status, 1) << how << " " << threads;
        if (message.empty()) message = r.err;
        EXPECT_EQ(r.err, message) << how << " " << threads;
        if (std::string(how) == "-d y.qrn") {
          EXPECT_FALSE(fileExists(dir.path("y"))) << threads;
        }
      }
    }
  }
}

// ---- --bench, --best, --identify --------------------------------------------------------

// The rows of a table that --bench prints, in order: format and compressed size.
std::vector<std::pair<std::string, std::uint64_t>> benchRows(const std::string& table) {
  // Only lines that fit the whole expression count as rows: a lower-case name, a size with commas,
  // four decimal numbers and "ok". The heading drops out because its second column is no number. A
  // row that does not end in "ok" drops out as well, and the caller then notices that fewer than
  // three rows came back.
  std::vector<std::pair<std::string, std::uint64_t>> rows;
  std::regex row("^([a-z]+) +([0-9,]+) +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+  ok$");
  std::size_t at = 0;
  // line is declared in the loop head because the step needs its length: the next line starts
  // after it and its line end. When the table does not end in a line end, find returns npos and
  // substr stops at the end of the text; the step then moves at past the end and the loop is over.
  for (std::string line; at < table.size(); at += line.size() + 1) {
    line = table.substr(at, table.find('\n', at) - at);
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    // The commas have to go before the conversion: std::stoull stops at the first character that
    // is no digit and would read "30,000" as 30.
    std::string digits;
    for (char c : m[2].str())
      if (c != ',') digits += c;
    rows.emplace_back(m[1], std::stoull(digits));
  }
  return rows;
}

// Checks the printed sizes against two independent sources: each file's rows against real runs of
// quern for the same format, and the rows of the last table against the sums of the first two. It
// does so once for frames and once for bare streams.
TEST(QuernBench, ATableForEachFileSortedBySizeAndOneForAll) {
  ScratchDir dir;
  writeFile(dir.path("a"), wordText(30000, 1));
  writeFile(dir.path("b"), randomBytes(8000, 2));
  for (bool bare : {false, true}) {
    SCOPED_TRACE(bare ? "bare streams" : "frames");
    RunResult r = shellIn(dir, std::string("quern -b -F tarvel -F melsgar -F ondrel ") + (bare ? "--format-only " : "") + "a b");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> tables;
    // Each table ends with an empty line, so the output is cut at every "\n\n", and the search
    // goes on 2 characters later. Two files give three tables: a, b and the one for all.
    for (std::size_t at = 0, end; (end = r.out.find("\n\n", at)) != std::string::npos; at = end + 2)
      tables.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(tables.size(), 3u) << r.out;
    // rfind with position 0 can only match at the very start, so a result of 0 means "begins
    // with". The sizes in the headings follow from the inputs: 30000 + 8000 = 38,000.
    EXPECT_EQ(tables[0].rfind(std::string("a: 30,000 bytes, ") + (bare ? "bare streams\n" : "frames, blocks of 32 MiB, "), 0), 0u) << tables[0];
    EXPECT_EQ(tables[2].rfind("all 2 files: 38,000 bytes, ", 0), 0u) << tables[2];
    // Filled by the tables of a and b (t = 0 and 1) and read for the last one (t = 2), so the
    // tables have to be visited in this order.
    std::map<std::string, std::uint64_t> total;
    for (int t = 0; t < 3; ++t) {
      auto rows = benchRows(tables[t]);
      ASSERT_EQ(rows.size(), 3u) << tables[t];
      // Sizes must not fall from row to row; two equal sizes next to each other are allowed.
      for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LE(rows[i - 1].second, rows[i].second) << tables[t];
      for (const auto& [format, size] : rows) {
        if (t == 2) {
          EXPECT_EQ(size, total[format]) << format;
          continue;
        }
        total[format] += size;
        const std::string file = t == 0 ? "a" : "b";
        RunResult sized = shellIn(dir, "quern " + std::string(bare ? "--raw " : "") + "-F " + format + " -c " + file + " | wc -c");
        // std::stoull skips leading blanks, which some versions of wc print, and stops at the line
        // end.
        EXPECT_EQ(std::stoull(sized.out), size) << format << " on " << file;
      }
    }
  }
  RunResult md = shellIn(dir, "quern -b --markdown -F tarvel a");
  EXPECT_EQ(md.status, 0) << md.err;
  // A dot does not match a line end in std::regex, so each ".*" stays within its line. The pattern
  // thus fixes the layout: a heading, an empty line, the column names, the rule, one row for
  // tarvel and an empty line.
  EXPECT_TRUE(std::regex_search(md.out, std::regex("^### a: 30,000 bytes, frames, .*\n\n\\| format \\| compressed \\| bits/byte \\|.*\n"
                                                   "\\|---\\|.*\n\\| tarvel \\| [0-9,]+ \\| [0-9.]+ \\| .* \\| ok \\|\n\n$")))
      << md.out;
}

// --best keeps the smallest of the frames that each format makes on its own, and says so.
TEST(QuernBest, KeepsTheSmallestOfTheSeparateRuns) {
  ScratchDir dir;
  writeFile(dir.path("a"), wordText(6000, 4));
  // Starts at the largest 64-bit value so that the first frame is smaller in any case and sets
  // winner and expected.
  std::uint64_t smallest = ~std::uint64_t{0};
  std::string winner;
  Bytes expected;
  for (const char* f : kFormats) {
    RunResult r = shellIn(dir, std::string("quern -F ") + f + " -c a > " + f + ".qrn");
    ASSERT_EQ(r.status, 0) << f << r.err;
    Bytes packed = readFile(dir.path(std::string(f) + ".qrn"));
    // With "<", the first of two equally small frames in kFormats stays the winner. Since a.qrn is
    // compared with expected byte for byte, quern --best has to settle a tie the same way.
    if (packed.size() < smallest) {
      smallest = packed.size();
      winner = f;
      expected = packed;
    }
  }
  // The first command writes a.qrn and, through -v, the message checked below. The second takes
  // the same input from a pipe with two threads and must arrive at the same bytes.
  RunResult r = shellIn(dir, "quern --best -v a && cat a | quern --best -T 2 | cmp - a.qrn");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(dir.path("a.qrn")) == expected);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("^a: 6000 -> " + std::to_string(smallest) + " bytes \\([0-9.]+%\\) with " + winner +
                                                  ", the smallest of 15 \\([a-z]+ next: [0-9]+ bytes, [0-9.]+% larger\\) in ")))
      << r.err;
  // Among the formats named.
  r = shellIn(dir, "quern --best -F tarvel -F ondrel -c a | cmp - tarvel.qrn || quern --best -F tarvel -F ondrel -c a | cmp - ondrel.qrn");
  // Either of the two formats may give the smaller frame, so the command accepts a match with
  // tarvel.qrn or, failing that, with ondrel.qrn. These files are left from the loop above.
  EXPECT_EQ(r.status, 0) << r.err;
}

// Each format's bare stream is named first, with its decoded size.
TEST(QuernIdentify, NamesTheFormatOfABareStreamOfEachFormat) {
  ScratchDir dir;
  const Bytes mixed = mixedTestData();
  // Cut to 12000 bytes, the size that the expected answers name. The mixed data must be at least
  // that long, or the range would run past its end.
  writeFile(dir.path("in"), Bytes(mixed.begin(), mixed.begin() + 12000));
  std::string files;
  for (const char* f : kFormats) {
    // The name of the format is only the suffix of the output here; the expected lines below
    // repeat it, so a wrong answer shows which stream it was given for.
    ASSERT_EQ(shellIn(dir, std::string("quern --raw -F ") + f + (std::string(f) == "drunok" ? " -O 2" : "") + " -o in." + f + " in").status, 0);
    files += std::string(" in.") + f;
  }
  RunResult r = shellIn(dir, "quern --identify" + files);
  EXPECT_EQ(r.status, 0) << r.err;
  // The right name has to follow the file's name directly, so a format listed second does not
  // pass. The colon keeps "in.melskor" from matching the line for "in.melskorin".
  for (const char* f : kFormats)
    EXPECT_NE(r.out.find(std::string("in.") + f + ": " + f + " (12000 bytes)"), std::string::npos) << f << "\n" << r.out;
}

// A signal while a file is written removes it, and the process ends by the signal.
TEST(QuernCommand, SignalsRemoveThePartialOutput) {
  ScratchDir dir;
  // The 3 MiB have to keep the compressor busy for longer than the waits below. If it finished
  // before the signal, big.qrn would be complete and the process would have ended by itself.
  writeFile(dir.path("big"), wordText(3 << 20, 8));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    pid_t pid = fork();
    // The child is a copy of the whole test program, so it must leave by execl or _exit. If it
    // returned from here, it would go on with the remaining tests. The status 99 stands for a
    // failed chdir, 127 for a failed execl.
    if (pid == 0) {
      if (chdir(dir.dir().c_str()) != 0) _exit(99);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::string path = programPath("quern");
      // The first path is the file to run, the second is argv[0]. The list needs a real null
      // pointer at its end; the cast gives it pointer type, which a variadic call does not do by
      // itself for a plain 0 or NULL.
      execl(path.c_str(), path.c_str(), "-F", "borvin", "big", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Waits up to about 5 seconds (500 times 10 ms) for the output to appear. Only then is there a
    // partial file that the signal can make the process remove; the 100 ms after that let it get
    // on with writing.
    for (int i = 0; i < 500 && !fileExists(dir.path("big.qrn")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fileExists(dir.path("big.qrn")));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    // WIFSIGNALED is true only when the signal itself ended the process. A handler that cleaned up
    // and then called exit(130) would fail here, and a parent shell could not tell that the
    // program was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(fileExists(dir.path("big.qrn")));
    EXPECT_TRUE(fileExists(dir.path("big")));
  }
}

// With files worked on side by side, a signal removes every partial output.
TEST(QuernCommand, ASignalRemovesEveryPartialOutput) {
  ScratchDir dir;
  writeFile(dir.path("big"), wordText(3 << 20, 8));
  writeFile(dir.path("big2"), wordText(3 << 20, 9));
  // The paths are given in full because this process does not change its directory. Each output is
  // expected next to its input.
  pid_t pid = startProgram("quern", {"-T", "4", "-F", "borvin", dir.path("big"), dir.path("big2")}, "", 0,
                           "/dev/null");
  // Waits until both outputs exist at once. With only one of them begun, the test could not show
  // that the signal removes more than one.
  for (int i = 0; i < 500 && !(fileExists(dir.path("big.qrn")) && fileExists(dir.path("big2.qrn"))); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fileExists(dir.path("big.qrn")) && fileExists(dir.path("big2.qrn")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(pid, SIGTERM);
  // SIGTERM is 15, so 143 is expected, the number a shell reports for a process ended by that
  // signal.
  EXPECT_EQ(finishProgram(pid), 128 + SIGTERM);
  EXPECT_FALSE(fileExists(dir.path("big.qrn")));
  EXPECT_FALSE(fileExists(dir.path("big2.qrn")));
}

// ---- In a real terminal -----------------------------------------------------------------

struct Tmux {
  // -L gives tmux a server of its own under this name. The process id keeps it apart from the
  // user's sessions and from another run of these tests at the same time.
  std::string socket = "quern-test-" + std::to_string(getpid());
  std::string run(const std::string& args) const { return "tmux -L " + socket + " " + args; }
  // Runs on every way out of the test, also when an ASSERT_ returns early; otherwise the server
  // would live on until the session's last command ended.
  ~Tmux() { runShell(run("kill-server 2>/dev/null")); }
  // The visible text of session t as it is now, without colours or control sequences: a line that
  // was drawn over or wiped no longer shows.
  std::string screen() const { return runShell(run("capture-pane -p -t t")).out; }
};

// Runs three commands in a detached tmux session and reads its screen like a user would:
// compressing with the progress line, then the two refusals to write or read compressed data at a
// terminal. Pipes cannot stand in here, because both the line and the refusals depend on a real
// terminal.
TEST(QuernTerminal, TheProgressLineIsDrawnInPlaceAndWiped) {
  if (runShell("command -v tmux").status != 0) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  writeFile(dir.path("big"), wordText(4 << 20, 9));
  Tmux tmux;
  const std::string q = quoted(programPath("quern"));
  // Each echo marks the end of a step with its exit status, and "read=" tells the loop below that
  // all are done. The sleep keeps the session open, since tmux closes it when its command ends and
  // there would be no screen left to capture.
  const std::string commands = "cd " + quoted(dir.dir()) + "; " + q + " -v -F borvin big; echo status=$?; " + q +
                               " -c big; echo refused=$?; " + q + " -d; echo read=$?; sleep 60";
  // The width matters: the longest message expected below has 97 characters and just fits into 100
  // columns. In a narrower window it would be broken over two lines and the search for it would
  // fail.
  ASSERT_EQ(runShell(tmux.run("new-session -d -s t -x 100 -y 20 " + quoted(commands))).status, 0);
  const std::regex progress("big:  *[0-9]+%  +[0-9.]+ MB/s  [0-9]+:[0-9][0-9] left");
  bool drawn = false;
  std::string screen;
  // Looks every 50 ms, for 30 seconds or a little more at most. The progress line exists only
  // while big is compressed, so drawn remembers whether any capture showed it; the loop leaves the
  // last capture in screen for the checks that follow.
  for (int i = 0; i < 600 && screen.find("read=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    screen = tmux.screen();
    drawn = drawn || std::regex_search(screen, progress);
  }
  EXPECT_TRUE(drawn) << screen;
  // The last capture comes after the command has ended, so any " left" still on it is a remainder
  // of the progress line.
  EXPECT_EQ(screen.find(" left"), std::string::npos) << "the line was not wiped:\n" << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex("big: 4194304 -> [0-9]+ bytes .* with borvin in .* -> big\\.qrn\nstatus=0")))
      << screen;
  EXPECT_NE(screen.find("quern: compressed data not written to a terminal (use -o FILE or redirect; quern --help for help)\n"
                        "refused=1"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("quern: compressed data not read from a terminal (quern --help for help)\nread=1"), std::string::npos)
      << screen;
}

// Calls the completion function the way bash does, with the words typed so far in COMP_WORDS and
// the index of the current one in COMP_CWORD, and compares the proposals in COMPREPLY.
TEST(QuernCompletion, OptionsFormatsAndFrames) {
  ScratchDir dir;
  writeFile(dir.path("notes"), wordText(100, 1));
  // This holds plain words and no frame: the completion is expected to go by the suffix alone.
  writeFile(dir.path("notes.qrn"), wordText(100, 1));
  const std::string completion = std::string(SOURCE_DIR) + "/programs/quern/quern.bash-completion";
  // Returns the proposals sorted and joined by blanks on one line, so their order in COMPREPLY
  // does not matter. The words go into the array unquoted and bash splits them: "-F melsv" gives
  // three entries with the program in front, and COMP_CWORD is 2. It runs under bash by name
  // because arrays and source are not in every sh. An error while loading the script or calling
  // the function shows on standard error.
  auto complete = [&](const std::string& words) {
    RunResult r = runShell("cd " + quoted(dir.dir()) + " && exec bash -c " +
                           quoted("source " + quoted(completion) + "; COMP_WORDS=(" + quoted(programPath("quern")) + " " +
                                  words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quern; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '"));
    EXPECT_EQ(r.err, "") << words;
    return r.out;
  };
  EXPECT_EQ(complete("-F melsv"), "melsvio\n");
  EXPECT_EQ(complete("--format=dru"), "--format=druna --format=drunel --format=drunis --format=drunok\n");
  // The quotes make an empty last word, as when the user has typed a blank after -O. Without them
  // the current word would be -O itself.
  EXPECT_EQ(complete("-O ''"), "0 1 2 3 4 5 6 7\n");
  EXPECT_EQ(complete("--list-f"), "--list-formats\n");
  EXPECT_EQ(complete("--be"), "--bench --best\n");
  EXPECT_EQ(complete("-B 3"), "32M\n");
  // With -d only names ending in .qrn are offered, also when it is joined with another letter as
  // in -dc. --raw lifts this, since a bare stream can have any name, and so does compressing, in
  // the last line.
  EXPECT_EQ(complete("-d no"), "notes.qrn\n");
  EXPECT_EQ(complete("-dc no"), "notes.qrn\n");
  EXPECT_EQ(complete("--raw -d no"), "notes notes.qrn\n");
  EXPECT_EQ(complete("no"), "notes notes.qrn\n");
}

}  // namespace
