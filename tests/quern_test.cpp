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
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

const char* const kFormats[] = {"tarvel", "tarvena", "tarvenu", "drunel",  "drunok",   "melskor", "melskorin", "melsdra",
                                "druna",  "drunis",  "borvin",  "melstane", "melsvio", "melsgar", "ondrel"};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs shell commands in dir, where quern (and any program of the suite) is the built one.
RunResult shellIn(const ScratchDir& dir, const std::string& commands) {
  std::string script = "PATH=" + quoted(PROGRAM_DIR) + ":$PATH; cd " + quoted(dir.dir()) + " || exit 99\n" + commands;
  return runShell(script);
}


// The files every case starts with: two texts, a frame of a third, the same frame with a
// flipped bit in its stream, and an empty folder.
void standardFiles(const ScratchDir& dir) {
  writeFile(dir.path("a"), wordText(5000, 1));
  writeFile(dir.path("b"), wordText(7000, 2));
  writeFile(dir.path("c"), wordText(3000, 3));
  ASSERT_EQ(shellIn(dir, "quern -c c > c.qrn && rm c").status, 0);
  Bytes bad = readFile(dir.path("c.qrn"));
  bad[40] ^= 0x10;
  writeFile(dir.path("bad.qrn"), bad);
  std::filesystem::create_directory(dir.path("dir"));
}

struct Case {
  const char* command;   // shell commands; the last one's status is the case's
  int status;
  const char* err;       // standard error exactly, or a regular expression for it after "~"
  const char* out;       // standard output: "" empty, "*" not empty, else its start
  std::vector<const char*> present;
  std::vector<const char*> absent;
  const char* after = nullptr;  // a shell check that must then succeed
};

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

TEST(QuernCommand, TableOfCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    ScratchDir dir;
    standardFiles(dir);
    ASSERT_EQ(shellIn(dir, "cp a a.orig").status, 0);
    RunResult r = shellIn(dir, c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string err = c.err;
    if (!err.empty() && err[0] == '~') {
      EXPECT_TRUE(std::regex_search(r.err, std::regex(err.substr(1)))) << r.err;
    } else {
      EXPECT_EQ(r.err, err);
    }
    const std::string out = c.out;
    if (out == "*") {
      EXPECT_NE(r.out, "");
    } else {
      EXPECT_EQ(r.out.substr(0, out.empty() ? std::string::npos : out.size()), out);
    }
    for (const char* f : c.present) EXPECT_TRUE(fileExists(dir.path(f))) << f << " is missing";
    for (const char* f : c.absent) EXPECT_FALSE(fileExists(dir.path(f))) << f << " is there";
    if (c.after != nullptr) {
      EXPECT_EQ(shellIn(dir, c.after).status, 0) << c.after;
    }
  }
}

// The fifteen formats through pipes both ways (the length-header ones hold their input first),
// and their bare streams byte for byte as the programs write them.
TEST(QuernCommand, EveryFormatThroughPipesAndAsItsProgramWritesIt) {
  ScratchDir dir;
  writeFile(dir.path("in"), mixedTestData());
  for (const char* f : kFormats) {
    SCOPED_TRACE(f);
    const std::string format = f;
    const std::string programArgs = format == "drunok" ? "c 2" : "c";
    const std::string quernArgs = format == "drunok" ? "-F drunok -O 2" : "-F " + format;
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
  for (std::uint32_t i = 0; big.size() < (70u << 20); ++i) {
    Bytes line = fromText("line " + std::to_string(i * 7919 % 100003) + " of the large input\n");
    big.insert(big.end(), line.begin(), line.end());
  }
  writeFile(dir.path("big"), big);
  std::filesystem::create_directory(dir.path("tmp"));
  RunResult r = shellIn(dir, "cat big | TMPDIR=$PWD/tmp quern > big.qrn && test -z \"$(ls tmp)\" && "
                             "quern -l big.qrn && cat big.qrn | quern -d | cmp - big");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" " + std::to_string(big.size()) + " "), std::string::npos) << r.out;
}

TEST(QuernCommand, ManyFilesPerCall) {
  ScratchDir dir;
  for (int i = 0; i < 4; ++i) writeFile(dir.path("f" + std::to_string(i)), wordText(2000 + 1000 * i, 10 + i));
  RunResult r = shellIn(dir, "for f in f0 f1 f2 f3; do cp $f $f.orig; done; quern -F drunel --rm f0 f1 f2 f3 && "
                             "quern -t f0.qrn f1.qrn f2.qrn f3.qrn && quern -l f0.qrn f1.qrn f2.qrn f3.qrn && "
                             "quern -d --rm f0.qrn f1.qrn f2.qrn f3.qrn && for f in f0 f1 f2 f3; do cmp $f $f.orig || exit 1; done && "
                             "ls | wc -l");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;  // the listing's 5 lines, and ls
  EXPECT_NE(r.out.find("drunel"), std::string::npos);
  EXPECT_TRUE(r.out.size() >= 2 && r.out.substr(r.out.size() - 2) == "8\n") << r.out;
}

// A flipped bit in any part of a file is an error of -t and of -d, which leaves no output.
TEST(QuernCommand, AFlippedBitAnywhereIsAnError) {
  ScratchDir dir;
  writeFile(dir.path("x"), wordText(20000, 5));
  ASSERT_EQ(shellIn(dir, "quern -F tarvel x").status, 0);
  const Bytes good = readFile(dir.path("x.qrn"));
  for (std::size_t at : {std::size_t{6}, std::size_t{30}, good.size() / 2, good.size() - 30, good.size() - 1}) {
    Bytes bad = good;
    bad[at] ^= 0x04;
    writeFile(dir.path("y.qrn"), bad);
    for (const char* how : {"-t y.qrn", "-d y.qrn", "-d < y.qrn > y"}) {
      RunResult r = shellIn(dir, std::string("rm -f y; quern ") + how);
      EXPECT_EQ(r.status, 1) << how << " at byte " << at;
      // From a pipe the inner decoder may meet the damage before the block's checksum does.
      EXPECT_TRUE(r.err.rfind("quern: y.qrn is ", 0) == 0 || r.err.rfind("quern: (stdin) is ", 0) == 0 ||
                  r.err.rfind("quern: (stdin): damaged", 0) == 0)
          << r.err;
      if (std::string(how) == "-d y.qrn") {
        EXPECT_FALSE(fileExists(dir.path("y"))) << "at byte " << at;
      }
    }
  }
}

// A signal while a file is written removes it, and the process ends by the signal.
TEST(QuernCommand, SignalsRemoveThePartialOutput) {
  ScratchDir dir;
  writeFile(dir.path("big"), wordText(3 << 20, 8));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.dir().c_str()) != 0) _exit(99);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::string path = programPath("quern");
      execl(path.c_str(), path.c_str(), "-F", "borvin", "big", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && !fileExists(dir.path("big.qrn")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fileExists(dir.path("big.qrn")));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(fileExists(dir.path("big.qrn")));
    EXPECT_TRUE(fileExists(dir.path("big")));
  }
}

// ---- In a real terminal -----------------------------------------------------------------

struct Tmux {
  std::string socket = "quern-test-" + std::to_string(getpid());
  std::string run(const std::string& args) const { return "tmux -L " + socket + " " + args; }
  ~Tmux() { runShell(run("kill-server 2>/dev/null")); }
  std::string screen() const { return runShell(run("capture-pane -p -t t")).out; }
};

TEST(QuernTerminal, TheProgressLineIsDrawnInPlaceAndWiped) {
  if (runShell("command -v tmux").status != 0) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  writeFile(dir.path("big"), wordText(4 << 20, 9));
  Tmux tmux;
  const std::string q = quoted(programPath("quern"));
  const std::string commands = "cd " + quoted(dir.dir()) + "; " + q + " -v -F borvin big; echo status=$?; " + q +
                               " -c big; echo refused=$?; " + q + " -d; echo read=$?; sleep 60";
  ASSERT_EQ(runShell(tmux.run("new-session -d -s t -x 100 -y 20 " + quoted(commands))).status, 0);
  const std::regex progress("big:  *[0-9]+%  +[0-9.]+ MB/s  [0-9]+:[0-9][0-9] left");
  bool drawn = false;
  std::string screen;
  for (int i = 0; i < 600 && screen.find("read=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    screen = tmux.screen();
    drawn = drawn || std::regex_search(screen, progress);
  }
  EXPECT_TRUE(drawn) << screen;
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

TEST(QuernCompletion, OptionsFormatsAndFrames) {
  ScratchDir dir;
  writeFile(dir.path("notes"), wordText(100, 1));
  writeFile(dir.path("notes.qrn"), wordText(100, 1));
  const std::string completion = std::string(SOURCE_DIR) + "/programs/quern/quern.bash-completion";
  auto complete = [&](const std::string& words) {
    RunResult r = runShell("cd " + quoted(dir.dir()) + " && exec bash -c " +
                           quoted("source " + quoted(completion) + "; COMP_WORDS=(" + quoted(programPath("quern")) + " " +
                                  words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quern; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '"));
    EXPECT_EQ(r.err, "") << words;
    return r.out;
  };
  EXPECT_EQ(complete("-F melsv"), "melsvio\n");
  EXPECT_EQ(complete("--format=dru"), "--format=druna --format=drunel --format=drunis --format=drunok\n");
  EXPECT_EQ(complete("-O ''"), "0 1 2 3 4 5 6 7\n");
  EXPECT_EQ(complete("--list-f"), "--list-formats\n");
  EXPECT_EQ(complete("-d no"), "notes.qrn\n");
  EXPECT_EQ(complete("-dc no"), "notes.qrn\n");
  EXPECT_EQ(complete("--raw -d no"), "notes notes.qrn\n");
  EXPECT_EQ(complete("no"), "notes notes.qrn\n");
}

}  // namespace
