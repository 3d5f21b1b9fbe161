// quern: the suite's own command. Compresses files into checked frames around any of the fifteen
// formats, restores, tests and lists them, and reads and writes the formats' bare streams.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.hpp"
#include "frame/frame.hpp"
#include "programs/quern/options.hpp"
#include "programs/quern/output.hpp"
#include "programs/quern/progress.hpp"

namespace quern {

namespace {

constexpr char kExtension[] = ".qrn";
constexpr int kError = 1, kWarning = 2;

int error(const std::string& message) {
  std::fprintf(stderr, "quern: %s\n", message.c_str());
  return kError;
}

int warning(const Settings& s, const std::string& message) {
  if (s.verbosity > 0) std::fprintf(stderr, "quern: %s\n", message.c_str());
  return kWarning;
}

// An error outranks a warning, a warning a success.
int worse(int a, int b) { return a == kError || b == kError ? kError : a == kWarning || b == kWarning ? kWarning : 0; }

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

using ull = unsigned long long;

// The input of one file: a named file or standard input.
struct Input {
  std::string name;
  int fd = -1;
  bool named = false;
  struct stat st {};
  std::int64_t length = -1;  // bytes from the current position, when it is a regular file

  ~Input() {
    if (named && fd >= 0) ::close(fd);
  }
};

// Opens the input; an exit status when it cannot be used, -1 when it can.
int openInput(const Settings& s, const char* arg, Input& in) {
  const bool compressedIn = s.operation != Operation::Compress;
  if (std::strcmp(arg, "-") == 0) {
    in.name = "(stdin)";
    in.fd = 0;
    if (compressedIn && ::isatty(0)) return error("compressed data not read from a terminal (quern --help for help)");
    if (::fstat(0, &in.st) != 0) return error(in.name + ": " + std::strerror(errno));
  } else {
    in.name = arg;
    in.named = true;
    if (::stat(arg, &in.st) != 0) return error(in.name + ": " + std::strerror(errno));
    if (S_ISDIR(in.st.st_mode)) return warning(s, in.name + " is a directory -- ignored");
    in.fd = ::open(arg, O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return error(in.name + ": " + std::strerror(errno));
  }
  if (S_ISREG(in.st.st_mode)) {
    off_t at = ::lseek(in.fd, 0, SEEK_CUR);
    if (at >= 0 && at <= in.st.st_size) in.length = in.st.st_size - at;
  }
  return -1;
}

// The name of a restored file: FILE.qrn gives FILE; a bare stream FILE.NAME gives FILE.
bool restoredName(const Settings& s, const std::string& name, std::string& out) {
  std::string ext = s.raw ? std::string(".") + s.format->name : kExtension;
  if (!endsWith(name, ext) || name[name.size() - ext.size() - 1] == '/') {
    out = ext;
    return false;
  }
  out = name.substr(0, name.size() - ext.size());
  return true;
}

// ---- Listing ----------------------------------------------------------------------------

int listFile(const Settings& s, Input& input, bool& headerDone) {
  core::InputFile in;
  in.openDescriptor(input.fd, input.name.c_str());
  std::vector<frame::FrameInfo> frames;
  try {
    frames = frame::scan(in, frame::Options{});
  } catch (const core::Failure& f) {
    return error(f.message);
  }
  std::uint64_t original = 0, blocks = 0;
  const frame::FrameInfo* broken = nullptr;
  bool sameFormat = true, sameOption = true;
  for (const frame::FrameInfo& f : frames) {
    original += f.original;
    blocks += f.blocks.size();
    sameFormat = sameFormat && f.header.format == frames[0].header.format;
    sameOption = sameOption && f.header.option == frames[0].header.option;
    if (broken == nullptr && !f.problem.empty()) broken = &f;
  }
  const std::uint64_t compressed = static_cast<std::uint64_t>(in.position());
  if (!headerDone) {
    std::printf("%6s %6s  %-9s %6s %12s %12s %7s  %-5s %s\n", "Frames", "Blocks", "Format", "Option", "Compressed",
                "Original", "Ratio", "Check", "File");
    headerDone = true;
  }
  const core::Format& format = *frames[0].header.format;
  std::string option = sameFormat && sameOption && format.hasOption ? std::to_string(frames[0].header.option) : "-";
  char ratio[32] = "-";
  if (compressed > 0) std::snprintf(ratio, sizeof ratio, "%.3f", static_cast<double>(original) / compressed);
  std::printf("%6zu %6llu  %-9s %6s %12llu %12llu %7s  %-5s %s\n", frames.size(), static_cast<ull>(blocks),
              sameFormat ? format.name : "mixed", option.c_str(), static_cast<ull>(compressed),
              static_cast<ull>(original), ratio, broken == nullptr ? "ok" : "BAD", input.name.c_str());
  if (s.verbosity > 1) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const frame::FrameInfo& f = frames[i];
      const std::string blockSize = f.header.blockSize == 0 ? "any" : std::to_string(f.header.blockSize);
      std::printf("  frame %zu at byte %llu: %s, %zu block%s (block size %s), %llu -> %llu bytes, XXH3-64 %016llx\n",
                  i + 1, static_cast<ull>(f.offset), f.header.format->name, f.blocks.size(), f.blocks.size() == 1 ? "" : "s",
                  blockSize.c_str(), static_cast<ull>(f.original), static_cast<ull>(f.frameBytes),
                  static_cast<ull>(f.checksum));
    }
  }
  std::fflush(stdout);
  if (broken != nullptr)
    return error(input.name + " is damaged: frame " + std::to_string(broken - frames.data() + 1) + ": " +
                 broken->problem);
  return 0;
}

// ---- Bare streams -----------------------------------------------------------------------

int discardBytes(void*, const std::uint8_t*, std::size_t) { return 0; }

// Decodes a bare stream with its format's own checks; the format's verdict and trailing bytes
// become an error or a warning.
int decompressBare(const Settings& s, core::InputFile& in, core::OutputFile& out, ProgressLine& line) {
  struct Marks {
    ProgressLine* line;
    core::InputFile* in;
  } marks{&line, &in};
  const core::ProgressHooks hooks{nullptr,
                                  [](void* ctx, std::uint64_t, std::uint64_t) {
                                    auto* m = static_cast<Marks*>(ctx);
                                    m->line->update(static_cast<std::uint64_t>(m->in->position()));
                                    return true;
                                  },
                                  &marks};
  core::Run run;
  run.progress = &hooks;
  core::RunStatus status = s.format->decompress(in, out, run);
  out.drain();
  if (status == core::RunBadInput)
    core::fail(core::Error::Damaged, "%s is damaged: the %s decoder gives the bad-input verdict%s%s", in.name(),
               s.format->name, run.note[0] != '\0' ? ": " : "", run.note);
  if (run.trailing > 0) {
    line.wipe();
    return warning(s, std::string(in.name()) + ": " + std::to_string(run.trailing) + " bytes of trailing data after the " +
                          s.format->name + " stream ignored");
  }
  return 0;
}

// ---- One file ---------------------------------------------------------------------------

int processFile(const Settings& s, const char* arg, bool& listHeaderDone) {
  Input input;
  if (int status = openInput(s, arg, input); status >= 0) return status;
  if (s.operation == Operation::List) return listFile(s, input, listHeaderDone);

  const bool test = s.operation == Operation::Test;
  const bool compressing = s.operation == Operation::Compress;
  Output output;
  std::string outName;
  if (!test) {
    if (s.toStdout || (!input.named && s.output == nullptr)) {
      if (compressing && ::isatty(1))
        return error("compressed data not written to a terminal (use -o FILE or redirect; quern --help for help)");
      output.openStdout();
      outName = "(stdout)";
    } else {
      if (s.output != nullptr) {
        outName = s.output;
      } else if (compressing) {
        if (!s.raw && !s.force && endsWith(input.name, kExtension))
          return warning(s, input.name + " already has the " + kExtension + " suffix -- ignored");
        outName = input.name + (s.raw ? std::string(".") + s.format->name : kExtension);
      } else if (!restoredName(s, input.name, outName)) {
        return error(input.name + ": unknown suffix (" + outName + " expected); use -c or -o to name the output");
      }
      if (core::sameFile(input.fd, outName.c_str()))
        return error("input and output are the same file: " + outName);
      std::string problem;
      if (!output.open(outName, s.force, problem)) return error(problem);
    }
  }

  core::InputFile in;
  in.openDescriptor(input.fd, input.name.c_str());
  core::OutputFile out;
  if (test)
    out.openHook({discardBytes, nullptr}, "(test)");
  else
    out.openDescriptor(output.fd(), outName.c_str());
  ProgressLine line(s.verbosity > 0, input.name, input.length);
  frame::Options options;
  options.option = s.option;
  options.checkFirst = input.named;
  options.progress = {ProgressLine::report, &line};
  const double start = now();
  int status = 0;
  try {
    if (compressing && s.raw)
      frame::compressBare(in, input.length, out, *s.format, s.option, options.progress);
    else if (compressing)
      frame::compress(in, input.length, out, *s.format, options);
    else if (s.raw)
      status = decompressBare(s, in, out, line);
    else
      frame::decompress(in, &out, options);
    out.drain();
  } catch (const core::Failure& f) {
    line.wipe();
    out.abandon();
    output.discard();
    return error(f.message);
  }
  line.wipe();
  if (input.named && S_ISREG(input.st.st_mode)) output.copyMetadata(input.st);
  std::string problem;
  if (!output.keep(problem)) return error(problem);
  const double seconds = now() - start;

  if (s.removeInput && input.named && !test && outName != "(stdout)" && ::unlink(arg) != 0)
    status = worse(status, error(input.name + ": not removed: " + std::strerror(errno)));
  if (s.verbosity > 1) {
    const auto inBytes = static_cast<ull>(in.position());
    const auto outBytes = static_cast<ull>(out.position());
    const ull originalBytes = compressing ? inBytes : outBytes;
    const double rate = seconds > 0 ? static_cast<double>(originalBytes) / seconds / 1e6 : 0;
    if (test) {
      std::fprintf(stderr, "%s: ok, %llu bytes in %.2f s (%.1f MB/s)\n", input.name.c_str(), outBytes, seconds, rate);
    } else if (compressing) {
      std::fprintf(stderr, "%s: %llu -> %llu bytes (%.2f%%) with %s%s in %.2f s (%.1f MB/s) -> %s\n",
                   input.name.c_str(), inBytes, outBytes, inBytes > 0 ? 100.0 * outBytes / inBytes : 0.0,
                   s.format->name, s.raw ? ", bare" : "", seconds, rate, outName.c_str());
    } else {
      std::fprintf(stderr, "%s: %llu -> %llu bytes in %.2f s (%.1f MB/s) -> %s\n", input.name.c_str(), inBytes,
                   outBytes, seconds, rate, outName.c_str());
    }
  }
  return status;
}

}  // namespace

}  // namespace quern

int main(int argc, char** argv) {
  using namespace quern;
  Settings settings;
  std::string problem;
  switch (parseArguments(argc, argv, settings, problem)) {
    case Request::Help:
      printHelp();
      return 0;
    case Request::Version:
      printVersion();
      return 0;
    case Request::ListFormats:
      printFormats();
      return 0;
    case Request::Refused:
      return error(problem);
    case Request::Run:
      break;
  }
  installSignalHandlers();
  int status = 0;
  bool listHeaderDone = false;
  for (const char* file : settings.files) status = worse(status, processFile(settings, file, listHeaderDone));
  return status;
}
