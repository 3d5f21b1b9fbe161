/*
 * Turns the command line into a Settings and a Request, and prints the three answers that need no
 * input file: the help, the version and the table of formats. parseArguments first walks argv once
 * and records what it finds, and only then looks up format names and checks which choices go
 * together, so those checks do not depend on the order of the options. Long options that have a
 * short form are rewritten to its letter, so both spellings run through the same switch. Option
 * values and file names are kept as pointers into argv, which must therefore outlive the Settings.
 */
#include "programs/quern/options.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <xxhash.h>

#include "frame/frame.hpp"
#include "include/quern.h"

namespace quern {

namespace {

// Each format on the comparison report's text (20,000,000 bytes of English documentation,
// bench/report/): its compressed size and speeds of compressor CPU time; and the memory its
// tables reserve, of which a run uses what it touches.
struct FormatNote {
  // Must equal a core::Format's name exactly: printFormats finds the note by comparing the two.
  const char* name;
  unsigned long textBytes;
  double compressMBs, decompressMBs;
  const char* memory;
};

constexpr FormatNote kNotes[] = {
    {"tarvel", 6506745, 18.42, 14.65, "64 MiB"},      {"tarvena", 5189794, 15.78, 13.11, "512 MiB"},
    {"tarvenu", 4197856, 9.62, 8.06, "565 MiB"},      {"drunel", 4004586, 12.08, 11.61, "265 MiB"},
    {"drunok", 4415775, 23.59, 15.59, "16 MiB-2 GiB"}, {"melskor", 6497175, 19.34, 19.50, "128 MiB"},
    {"melskorin", 5752726, 14.92, 13.44, "1 GiB"},    {"melsdra", 9348331, 19.37, 19.87, "32 MiB"},
    {"druna", 4280359, 8.02, 8.76, "256 MiB"},        {"drunis", 4210538, 8.50, 8.27, "256 MiB"},
    {"borvin", 3531355, 0.64, 0.64, "205 MiB"},       {"melstane", 4696362, 21.96, 19.01, "164 MiB"},
    {"melsvio", 3247214, 37.90, 34.85, "195 MiB"},    {"melsgar", 3177806, 38.65, 36.91, "227 MiB"},
    {"ondrel", 6655130, 20.83, 16.88, "68 MiB"},
};

// 6506745 -> "6,506,745"
std::string grouped(unsigned long n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: in 6506745,
    // before the 5 with six left and before the 7 with three left. The i > 0 test keeps a
    // six-digit number from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// An option's value: the rest of the word (-Fname, --format=name) or the next argument.
bool takeValue(const char* attached, int& i, int argc, char** argv, const char*& value) {
  // An empty rest counts as no value, so "-F drunel" goes on to the next argument while "-Fdrunel"
  // stops here.
  if (attached != nullptr && attached[0] != '\0') {
    value = attached;
    return true;
  }
  if (i + 1 >= argc) return false;
  // Moves the caller's index too, so its loop does not read the value again as a file or an
  // option. The argument is taken whatever it looks like: "-o -c" names a file called -c.
  value = argv[++i];
  return true;
}

// "32M" -> 33554432: a number of bytes, or of KiB, MiB or GiB with K, M or G after it (KiB,
// MiB and GiB are taken too).
bool readSize(const char* text, std::uint64_t& size) {
  // strtoull would accept leading spaces and a sign, and turn "-1" into a huge number; asking for
  // a digit first rules these out, and the empty string as well.
  if (text[0] < '0' || text[0] > '9') return false;
  char* end;
  unsigned long long v = std::strtoull(text, &end, 10);
  unsigned shift = 0;
  switch (*end) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    case '\0': break;
    default: return false;
  }
  // Steps past the unit letter, after which only the end or "iB" may follow: "32M" and "32MiB"
  // pass, "32MB" does not. Without a unit, shift is 0 and end is left where it is, on the
  // terminator.
  if (shift != 0 && *++end != '\0' && std::strcmp(end, "iB") != 0) return false;
  // Checked before shifting, so that no bits are lost: the result stays below 2^63. With M the
  // largest v is 2^43 - 1. A number too long for strtoull comes back as its maximum and is refused
  // here too.
  if (v > (~0ull >> shift) >> 1) return false;
  size = static_cast<std::uint64_t>(v) << shift;
  return true;
}

// Reads a whole decimal number from 0 to 255, for both -O and -T. Signs, spaces, trailing
// characters and the empty string are refused, and option is written only on success.
bool readOption(const char* text, unsigned& option) {
  if (text[0] < '0' || text[0] > '9') return false;
  char* end;
  unsigned long v = std::strtoul(text, &end, 10);
  if (*end != '\0' || v > 255) return false;
  option = static_cast<unsigned>(v);
  return true;
}

struct LongOption {
  const char* name;
  char shortName;  // the short option it stands for, or 0
};

// An entry with 0 is handled by its name in parseArguments; a new one needs a line there as well,
// or it would be accepted and do nothing.
constexpr LongOption kLongOptions[] = {
    {"compress", 'z'}, {"decompress", 'd'}, {"test", 't'},    {"list", 'l'},  {"stdout", 'c'},
    {"keep", 'k'},     {"force", 'f'},      {"quiet", 'q'},   {"verbose", 'v'}, {"help", 'h'},
    {"version", 'V'},  {"format", 'F'},     {"rm", 0},        {"raw", 0},     {"list-formats", 0},
    {"threads", 'T'},  {"block-size", 'B'}, {"bench", 'b'},   {"best", 0},    {"identify", 0},
    {"format-only", 0}, {"markdown", 0},
};

// The options that take a value, and what the value is.
const char* valueOf(char option) {
  // These letters must match the cases of parseArguments that call takeValue: the refusal there
  // appends this text to a string, which a null pointer would break. For long options, null means
  // that "=value" is refused; this covers the entries whose short name is 0.
  switch (option) {
    case 'F': return "a format name";
    case 'O': return "a number";
    case 'o': return "a file name";
    case 'T': return "a number of threads";
    case 'B': return "a block size";
  }
  return nullptr;
}

}  // namespace

// Where options set the same field, the last one wins: "-d -t" tests. On a refusal the settings
// may already be partly filled in, so they are meaningful only with Request::Run.
Request parseArguments(int argc, char** argv, Settings& s, std::string& error) {
  const char* formatName = nullptr;
  const char* optionText = nullptr;
  bool help = false, version = false, listFormats = false, optionsEnd = false;
  bool identify = false;
  std::vector<const char*> formatNames;
  auto refuse = [&](std::string message) {
    error = std::move(message);
    return Request::Refused;
  };

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" is a file, not an option, and files and options may be mixed freely until "--".
    if (optionsEnd || arg[0] != '-' || arg[1] == '\0') {
      s.files.push_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      optionsEnd = true;
      continue;
    }
    // Long options stand for short ones where they have one.
    std::string word;
    // For a short word this points at its letters, so "-dcv" is three options; a long option
    // points it at single instead, which holds one letter and a terminator.
    const char* letters = arg + 1;
    char single[2] = {0, 0};
    const char* attached = nullptr;
    if (arg[1] == '-') {
      const char* eq = std::strchr(arg, '=');
      // The name ends at the "=": in "--format=drunel" eq is at offset 8, and less the two dashes
      // that leaves the 6 characters of "format". Names are compared whole, so abbreviations are
      // not recognized.
      std::string name(arg + 2, eq != nullptr ? static_cast<std::size_t>(eq - arg - 2) : std::strlen(arg + 2));
      const LongOption* found = nullptr;
      for (const LongOption& o : kLongOptions)
        if (name == o.name) found = &o;
      if (found == nullptr) return refuse("unknown option --" + name + " (quern --help lists the options)");
      const char* value = valueOf(found->shortName);
      if (eq != nullptr && value == nullptr) return refuse("option --" + name + " takes no value");
      if (found->shortName == 0) {
        if (name == "rm") s.removeInput = true;
        if (name == "raw") s.raw = true;
        if (name == "list-formats") listFormats = true;
        if (name == "best") s.best = true;
        if (name == "identify") identify = true;
        if (name == "format-only") s.formatOnly = true;
        if (name == "markdown") s.markdown = true;
        continue;
      }
      single[0] = found->shortName;
      letters = single;
      attached = eq != nullptr ? eq + 1 : nullptr;
      // takeValue treats an empty value as absent and would swallow the next argument, so
      // "--format=" has to be refused here.
      if (eq != nullptr && attached[0] == '\0') return refuse("option --" + name + " needs " + value);
    }
    bool valueTaken = false;
    for (const char* p = letters; *p != '\0' && !valueTaken; ++p) {
      const char* value = nullptr;
      // For "--format drunel" this is the terminator in single, which sends takeValue to the next
      // argument. The value thus comes from argv in every case and stays valid after single is
      // gone.
      const char* rest = attached != nullptr ? attached : p + 1;
      switch (*p) {
        case 'z': s.operation = Operation::Compress; break;
        case 'd': s.operation = Operation::Decompress; break;
        case 't': s.operation = Operation::Test; break;
        case 'l': s.operation = Operation::List; break;
        case 'c': s.toStdout = true; break;
        // Undoes an earlier --rm; a later --rm sets it again.
        case 'k': s.removeInput = false; break;
        case 'f': s.force = true; break;
        case 'q': s.verbosity = 0; break;
        case 'v': s.verbosity = 2; break;
        case 'h': help = true; break;
        case 'V': version = true; break;
        case 'b': s.operation = Operation::Bench; break;
        case 'F':
        case 'O':
        case 'o':
        case 'T':
        case 'B':
          if (!takeValue(rest, i, argc, argv, value)) return refuse(std::string("option -") + *p + " needs " + valueOf(*p));
          if (*p == 'F') {
            // The last -F is the one used by a run with a single format; the list serves the runs
            // that try several.
            formatName = value;
            formatNames.push_back(value);
          }
          // Kept as text until the format is known, since its range depends on the format and -O
          // may come before -F.
          if (*p == 'O') optionText = value;
          if (*p == 'o') s.output = value;
          if (*p == 'T') {
            unsigned threads;
            if (!readOption(value, threads)) return refuse(std::string("-T takes a number of threads, not '") + value + "'");
            s.threads = threads;
          }
          if (*p == 'B') {
            std::uint64_t size;
            // Zero passes this test and means one block.
            if (!readSize(value, size) || size > frame::kMaxHeldBlock)
              return refuse(std::string("-B takes a block size of 1 byte to 1G, or 0 for one block, not '") + value + "'");
            s.blockSize = size;
          }
          valueTaken = true;  // the value took the rest of the word
          break;
        default:
          return refuse(std::string("unknown option -") + *p + " (quern --help lists the options)");
      }
    }
  }
  // Answered before format names and combinations are checked, so "quern -h --raw" still prints
  // the help. An unknown option or a missing value has already been refused in the loop.
  if (help) return Request::Help;
  if (version) return Request::Version;
  if (listFormats) return Request::ListFormats;

  // Set after the loop, so --identify overrides an operation letter on either side of it.
  if (identify) s.operation = Operation::Identify;
  const bool manyFormats = s.operation == Operation::Bench || s.operation == Operation::Identify ||
                           (s.best && s.operation == Operation::Compress);
  // Every name is checked, even when only the last will be used. Repeats are dropped and the order
  // is kept: "-F drunel -F druna -F drunel" leaves drunel, druna.
  for (const char* name : formatNames) {
    const core::Format* named = core::findFormat(name);
    if (named == nullptr) return refuse(std::string("unknown format '") + name + "' (quern --list-formats lists them)");
    if (std::find(s.formats.begin(), s.formats.end(), named) == s.formats.end()) s.formats.push_back(named);
  }
  // A name given with -F has been found above. The default is not tested for null before it is
  // used below, so frame::kDefaultFormat must be a name that findFormat knows.
  s.format = core::findFormat(formatName != nullptr ? formatName : frame::kDefaultFormat);
  if (manyFormats) {
    // The formats named, or all fifteen; -O is drunok's if drunok is among them.
    if (s.formats.empty())
      for (const core::Format& f : core::kFormats) s.formats.push_back(&f);
    s.format = core::findFormat("drunok");
    // With drunok not among the formats, the first one decides whether -O is allowed and in what
    // range: "--bench -F drunel -O 3" is judged by drunel.
    if (std::find(s.formats.begin(), s.formats.end(), s.format) == s.formats.end()) s.format = s.formats[0];
  }
  if (optionText != nullptr) {
    if (!readOption(optionText, s.option)) return refuse(std::string("-O takes a number, not '") + optionText + "'");
    if (!s.format->hasOption) return refuse(std::string("format ") + s.format->name + " takes no option (-O)");
    if (s.option < s.format->optionMin || s.option > s.format->optionMax)
      return refuse("-O " + std::to_string(s.option) + " is out of range: " + s.format->name + " takes " +
                    std::to_string(s.format->optionMin) + " to " + std::to_string(s.format->optionMax));
    s.hasOption = true;
  } else if (s.format->hasOption) {
    // hasOption stays false here, which keeps a default distinct from a value given with -O.
    s.option = s.format->optionDefault;
  }
  if ((s.formatOnly || s.markdown) && s.operation != Operation::Bench)
    return refuse(std::string(s.formatOnly ? "--format-only" : "--markdown") + " goes with --bench");
  if (s.best && s.raw) return refuse("--best keeps the smallest frame; it does not go with --raw");
  if (s.raw && s.operation == Operation::Bench)
    return refuse("--raw does not go with --bench (--bench --format-only measures the bare streams)");
  if (s.raw && s.operation == Operation::Identify) return refuse("--raw does not go with --identify, which reads bare streams");
  // Tests the name and not s.format, which already holds the default by now.
  if (s.raw && formatName == nullptr) return refuse("--raw needs -F NAME: a bare stream does not say its format");
  if (s.raw && s.operation == Operation::List) return refuse("-l lists frames; a bare stream (--raw) has none");
  if (s.output != nullptr && (s.operation == Operation::Bench || s.operation == Operation::Identify))
    return refuse(std::string(s.operation == Operation::Bench ? "--bench" : "--identify") + " writes no file; -o does not go with it");
  if (s.output != nullptr && s.files.size() > 1)
    return refuse("-o names one output, but " + std::to_string(s.files.size()) + " files were given");
  // After this, a request to run has at least one file.
  if (s.files.empty()) s.files.push_back("-");
  return Request::Run;
}

// The text repeats values set elsewhere, such as the default format, the default block size and
// drunok's range, and has to be changed by hand along with them.
void printHelp() {
  std::fputs(
      "Usage: quern [OPTION]... [FILE]...\n"
      "Compresses each FILE into FILE.qrn, or restores it with -d: a checked frame around\n"
      "one of the suite's fifteen formats (melsgar unless -F names another).\n"
      "With no FILE, or when FILE is -, reads standard input and writes standard output.\n"
      "\n"
      "Operation:\n"
      "  -z, --compress       compress (the default)\n"
      "  -d, --decompress     restore FILE.qrn into FILE\n"
      "  -t, --test           decompress without writing, checking sizes and checksums\n"
      "  -l, --list           list the frames of each file, read without decoding\n"
      "  -b, --bench          compress and restore each FILE with every format (or those\n"
      "                       named with -F) and print a table sorted by size\n"
      "      --identify       name the formats that decode each bare FILE to a clean end\n"
      "Output:\n"
      "  -c, --stdout         write to standard output\n"
      "  -o FILE              write to FILE (one input only)\n"
      "  -k, --keep           keep the input (the default)\n"
      "      --rm             remove the input after a success\n"
      "  -f, --force          overwrite an existing output\n"
      "Format:\n"
      "  -F, --format=NAME    compress with format NAME\n"
      "  -O N                 drunok's memory option, 0 (16 MiB) to 7 (2 GiB)\n"
      "      --raw            no frame: the format's own stream, as its program writes and\n"
      "                       reads it (needs -F); the output is FILE.NAME\n"
      "      --list-formats   list the formats with their model, memory, size and speed\n"
      "      --best           compress with every format (or those named with -F) and\n"
      "                       keep the smallest frame\n"
      "Blocks and threads:\n"
      "  -T, --threads=N      compress and decompress with N threads; 0, the default, as\n"
      "                       many as the processors and the free memory allow\n"
      "  -B, --block-size=SIZE  cut the input into independent blocks of SIZE bytes (K, M\n"
      "                       and G for KiB, MiB and GiB; at most 1G; 0 for one block);\n"
      "                       32M by default\n"
      "Benchmark:\n"
      "      --format-only    with --bench: the formats' bare streams, without the frame\n"
      "      --markdown       with --bench: the tables in Markdown\n"
      "Messages:\n"
      "  -q, --quiet          no warnings and no progress line\n"
      "  -v, --verbose        a summary line for each file on standard error\n"
      "  -h, --help           print this help and exit\n"
      "  -V, --version        print the version and exit\n"
      "  --                   every argument after it is a file\n"
      "\n"
      "Exit status: 0 success, 1 an error, 2 warnings only.\n",
      stdout);
}

void printVersion() {
  // The XXH_VERSION macros come from the header, so this is the xxHash version compiled against,
  // not necessarily that of a shared library loaded at run time.
  std::printf("quern %d.%d.%d (frame version %u, XXH3-64 from libxxhash %u.%u.%u)\n", QUERN_VERSION_MAJOR,
              QUERN_VERSION_MINOR, QUERN_VERSION_PATCH, frame::kVersion, XXH_VERSION_MAJOR, XXH_VERSION_MINOR,
              XXH_VERSION_RELEASE);
}

// Rows follow core::kFormats, not kNotes, so a format without a note is still listed, with dashes
// for its figures. The three format strings share their column widths, which keeps the table
// aligned.
void printFormats() {
  std::printf("%-10s %10s %7s %7s  %-13s %s\n", "format", "text size", "c MB/s", "d MB/s", "memory", "model");
  for (const core::Format& f : core::kFormats) {
    const FormatNote* note = nullptr;
    for (const FormatNote& n : kNotes)
      if (std::strcmp(n.name, f.name) == 0) note = &n;
    if (note == nullptr) {
      std::printf("%-10s %10s %7s %7s  %-13s %s\n", f.name, "-", "-", "-", "-", f.model);
      continue;
    }
    // The string from grouped is a temporary that lives until the end of this call, long enough
    // for printf to read it.
    std::printf("%-10s %10s %7.2f %7.2f  %-13s %s\n", f.name, grouped(note->textBytes).c_str(), note->compressMBs,
                note->decompressMBs, note->memory, f.model);
  }
}

}  // namespace quern
