// quern: the suite's own command. Compresses files into checked frames around any of the fifteen
// formats, restores, tests and lists them, reads and writes the formats' bare streams, measures
// the formats on the user's files and names the format of a bare file.
//
// Files are worked on side by side: the main thread opens each file's input and output in turn,
// a thread of the file's own reads, compresses through the shared pool of workers and writes,
// and the main thread then closes the output and prints the file's messages, in the order of
// the files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/errors.hpp"
#include "frame/frame.hpp"
#include "frame/held_input.hpp"
#include "frame/pool.hpp"
#include "programs/quern/bench.hpp"
#include "programs/quern/identify.hpp"
#include "programs/quern/options.hpp"
#include "programs/quern/output.hpp"
#include "programs/quern/progress.hpp"
#include "programs/quern/report.hpp"

namespace quern {

namespace {

constexpr char kExtension[] = ".qrn";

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
int openInput(const Settings& s, const char* arg, Input& in, Report& r) {
  const bool compressedIn = s.operation != Operation::Compress;
  if (std::strcmp(arg, "-") == 0) {
    in.name = "(stdin)";
    in.fd = 0;
    if (compressedIn && ::isatty(0)) return r.error("compressed data not read from a terminal (quern --help for help)");
    if (::fstat(0, &in.st) != 0) return r.error(in.name + ": " + std::strerror(errno));
  } else {
    in.name = arg;
    in.named = true;
    if (::stat(arg, &in.st) != 0) return r.error(in.name + ": " + std::strerror(errno));
    if (S_ISDIR(in.st.st_mode)) return r.warning(in.name + " is a directory -- ignored");
    in.fd = ::open(arg, O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return r.error(in.name + ": " + std::strerror(errno));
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

int listFile(const Settings& s, Input& input, bool& headerDone, Report& r) {
  core::InputFile in;
  in.openDescriptor(input.fd, input.name.c_str());
  std::vector<frame::FrameInfo> frames;
  try {
    frames = frame::scan(in, frame::Options{});
  } catch (const core::Failure& f) {
    return r.error(f.message);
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
    return r.error(input.name + " is damaged: frame " + std::to_string(broken - frames.data() + 1) + ": " +
                   broken->problem);
  return 0;
}

// ---- One file ---------------------------------------------------------------------------

// A file on its way: opened by the main thread, worked on by a thread of its own, and finished
// (its output kept or removed, its messages printed) by the main thread in its turn.
struct Job {
  const char* arg = nullptr;
  Input input;
  Output output;
  std::string outName;
  bool toStdout = false;
  Report report;
  bool runs = false;  // opened, and worked on by driver
  std::thread driver;
  bool finished = false;                // under Jobs::mutex
  std::atomic<std::uint64_t> done{0};   // input bytes taken, for the progress line
  std::unique_ptr<ProgressLine> line;
  bool failed = false;
  std::uint64_t inBytes = 0, outBytes = 0;
  double seconds = 0;
  std::string with;  // for -v: what the data were compressed with, when --best chose it

  explicit Job(const Settings& s) : report(s) {}

  static bool progress(void* ctx, std::uint64_t done) {
    static_cast<Job*>(ctx)->done.store(done, std::memory_order_relaxed);
    return true;
  }
};

int discardBytes(void*, const std::uint8_t*, std::size_t) { return 0; }

// Opens the output of a file, or says why there is none; false when the file is not worked on.
bool openOutput(const Settings& s, Job& job) {
  const bool compressing = s.operation == Operation::Compress;
  Input& input = job.input;
  Report& r = job.report;
  if (s.operation == Operation::Test) return true;
  if (s.toStdout || (!input.named && s.output == nullptr)) {
    if (compressing && ::isatty(1)) {
      r.error("compressed data not written to a terminal (use -o FILE or redirect; quern --help for help)");
      return false;
    }
    job.output.openStdout();
    job.outName = "(stdout)";
    job.toStdout = true;
    return true;
  }
  if (s.output != nullptr) {
    job.outName = s.output;
  } else if (compressing) {
    if (!s.raw && !s.force && endsWith(input.name, kExtension)) {
      r.warning(input.name + " already has the " + kExtension + " suffix -- ignored");
      return false;
    }
    job.outName = input.name + (s.raw ? std::string(".") + s.format->name : kExtension);
  } else if (!restoredName(s, input.name, job.outName)) {
    r.error(input.name + ": unknown suffix (" + job.outName + " expected); use -c or -o to name the output");
    return false;
  }
  if (core::sameFile(input.fd, job.outName.c_str())) {
    r.error("input and output are the same file: " + job.outName);
    return false;
  }
  std::string problem;
  if (!job.output.open(job.outName, s.force, problem)) {
    r.error(problem);
    return false;
  }
  return true;
}

// Decodes a bare stream with its format's own checks; the format's verdict and trailing bytes
// become an error or a warning.
int decompressBare(const Settings& s, core::InputFile& in, core::OutputFile& out, Job& job) {
  struct Marks {
    Job* job;
    core::InputFile* in;
  } marks{&job, &in};
  const core::ProgressHooks hooks{nullptr,
                                  [](void* ctx, std::uint64_t, std::uint64_t) {
                                    auto* m = static_cast<Marks*>(ctx);
                                    Job::progress(m->job, static_cast<std::uint64_t>(m->in->position()));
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
  if (run.trailing > 0)
    return job.report.warning(std::string(in.name()) + ": " + std::to_string(run.trailing) +
                              " bytes of trailing data after the " + s.format->name + " stream ignored");
  return 0;
}

// One stream of a format on the calling thread, counted as one of the pool's workers with its
// tables.
template <class Body>
void asOneWorker(frame::Pool& pool, const core::Format& format, unsigned option, Body&& body) {
  frame::Held memory(pool, frame::formatMemory(format, option) + frame::kHeldInMemory);
  pool.runHere(body);
}

// --best: the input compressed with every format at once, each into a copy of its own; the
// smallest frame is written to out. A format that fails is a warning, unless all fail.
void compressBest(const Settings& s, Job& job, core::InputFile& in, core::OutputFile& out,
                  const frame::Options& options) {
  // The candidates read the input each at its own pace: a regular file is opened again for
  // each, anything else is held first.
  frame::HeldInput held;
  std::int64_t length = job.input.length;
  const bool reopen = job.input.named && S_ISREG(job.input.st.st_mode);
  if (!reopen) {
    held.take({[](void* ctx, std::uint8_t* buf, std::size_t n) {
                 return static_cast<ssize_t>(static_cast<core::InputFile*>(ctx)->read(buf, n));
               },
               &in},
              ~std::uint64_t{0}, in.name());
    length = static_cast<std::int64_t>(held.size());
  }
  const std::string again = "/proc/self/fd/" + std::to_string(job.input.fd);

  struct Candidate {
    const core::Format* format;
    frame::HeldInput spool{std::size_t{8} << 20};
    std::uint64_t size = 0;
    bool ok = false;
    core::Error code = core::Error::Internal;
    std::string error;
    std::atomic<std::uint64_t> done{0};
  };
  std::deque<Candidate> candidates;
  for (const core::Format* f : s.formats) candidates.emplace_back().format = f;
  struct Progress {
    std::deque<Candidate>* all;
    Candidate* self;
    Job* job;
  };
  std::deque<Progress> progress;
  std::vector<std::thread> threads;
  for (Candidate& c : candidates) {
    progress.push_back({&candidates, &c, &job});
    Progress* p = &progress.back();
    threads.emplace_back([&, p] {
      Candidate& me = *p->self;
      try {
        core::InputFile source;
        if (reopen) {
          if (!source.open(again.c_str()))
            core::fail(core::Error::Read, "cannot open %s again: %s", in.name(), std::strerror(errno));
        } else {
          held.openAnother(source, in.name());
        }
        core::OutputFile spool;
        spool.openHook({frame::HeldInput::hook, &me.spool}, out.name());
        frame::Options o = options;
        o.option = me.format->hasOption ? s.option : 0;
        // The line shows the mean of what the candidates have taken.
        o.progress = {[](void* ctx, std::uint64_t done) {
                        auto* q = static_cast<Progress*>(ctx);
                        q->self->done.store(done, std::memory_order_relaxed);
                        std::uint64_t sum = 0;
                        for (const Candidate& other : *q->all) sum += other.done.load(std::memory_order_relaxed);
                        Job::progress(q->job, sum / q->all->size());
                        return true;
                      },
                      p};
        me.size = frame::compress(source, length, spool, *me.format, o).out;
        spool.close();
        me.ok = true;
      } catch (const core::Failure& f) {
        me.code = f.code;
        me.error = f.message;
      } catch (const std::bad_alloc&) {
        me.code = core::Error::Memory;
        me.error = "out of memory";
      }
    });
  }
  for (std::thread& t : threads) t.join();

  Candidate* best = nullptr;
  const Candidate* next = nullptr;
  for (Candidate& c : candidates) {
    if (!c.ok) continue;
    if (best == nullptr || c.size < best->size) {
      next = best;
      best = &c;
    } else if (next == nullptr || c.size < next->size) {
      next = &c;
    }
  }
  if (best == nullptr) core::fail(candidates.front().code, "%s", candidates.front().error.c_str());
  for (const Candidate& c : candidates)
    if (!c.ok) job.report.warning(std::string(in.name()) + ": " + c.format->name + " not tried: " + c.error);
  core::InputFile chosen;
  best->spool.open(chosen, out.name());
  std::vector<std::uint8_t> buf(std::size_t{1} << 20);
  for (std::size_t n; (n = chosen.read(buf.data(), buf.size())) > 0;) out.write(buf.data(), n);
  job.inBytes = static_cast<std::uint64_t>(length);
  job.with = best->format->name;
  job.with += ", the smallest of " + std::to_string(candidates.size());
  if (next != nullptr) {
    char more[160];
    std::snprintf(more, sizeof more, " (%s next: %llu bytes, %.2f%% larger)", next->format->name,
                  static_cast<ull>(next->size), 100.0 * (static_cast<double>(next->size) / best->size - 1));
    job.with += more;
  }
}

// The work of one file, on its own thread.
void work(const Settings& s, frame::Pool& pool, Job& job) {
  const bool test = s.operation == Operation::Test;
  const bool compressing = s.operation == Operation::Compress;
  core::InputFile in;
  in.openDescriptor(job.input.fd, job.input.name.c_str());
  core::OutputFile out;
  if (test)
    out.openHook({discardBytes, nullptr}, "(test)");
  else
    out.openDescriptor(job.output.fd(), job.outName.c_str());
  frame::Options options;
  options.option = s.option;
  options.checkFirst = job.input.named;
  options.progress = {Job::progress, &job};
  options.pool = &pool;
  options.blockSize = s.blockSize;
  options.oneBlockWhenFits = true;
  const double start = now();
  try {
    if (compressing && s.best)
      compressBest(s, job, in, out, options);
    else if (compressing && s.raw)
      asOneWorker(pool, *s.format, s.option,
                  [&] { frame::compressBare(in, job.input.length, out, *s.format, s.option, options.progress); });
    else if (compressing)
      frame::compress(in, job.input.length, out, *s.format, options);
    else if (s.raw)
      asOneWorker(pool, *s.format, s.option, [&] { decompressBare(s, in, out, job); });
    else
      frame::decompress(in, &out, options);
    out.drain();
  } catch (const core::Failure& f) {
    out.abandon();
    job.failed = true;
    job.report.error(f.message);
  } catch (const std::bad_alloc&) {
    out.abandon();
    job.failed = true;
    job.report.error(job.input.name + ": out of memory");
  } catch (const std::system_error& e) {
    out.abandon();
    job.failed = true;
    job.report.error(job.input.name + ": " + e.what());
  }
  job.seconds = now() - start;
  if (!s.best || !compressing) job.inBytes = static_cast<std::uint64_t>(in.position());
  job.outBytes = static_cast<std::uint64_t>(out.position());
}

// The files being worked on, oldest first.
class Jobs {
 public:
  Jobs(const Settings& s, frame::Pool& pool) : s_(s), pool_(pool) {}
  ~Jobs() { finishAll(); }

  // Opens the file and starts its work; its messages wait for its turn.
  void start(const char* arg) {
    const bool usesStandard = std::strcmp(arg, "-") == 0 || s_.toStdout;
    struct stat st;
    // A file that another one still in work reads or writes waits for it, as do standard
    // input and output, which one file at a time uses.
    if (usesStandard || (::stat(arg, &st) == 0 && touchesRunning(st))) finishAll();
    while (jobs_.size() >= atOnce()) finishFirst();
    jobs_.push_back(std::make_unique<Job>(s_));
    Job& job = *jobs_.back();
    job.arg = arg;
    if (openInput(s_, arg, job.input, job.report) >= 0 || !openOutput(s_, job)) return;
    job.runs = true;
    job.line = std::make_unique<ProgressLine>(s_.verbosity > 0, job.input.name, job.input.length);
    job.driver = std::thread([this, &job] {
      work(s_, pool_, job);
      std::lock_guard<std::mutex> lock(mutex_);
      job.finished = true;
      finished_.notify_all();
    });
    if (usesStandard) finishAll();
  }

  void finishAll() {
    while (!jobs_.empty()) finishFirst();
  }

  int status() const { return status_; }

 private:
  std::size_t atOnce() const {
    std::size_t n = pool_.threads() + 1;
    return n < static_cast<std::size_t>(kMaxOutputsAtOnce) ? n : static_cast<std::size_t>(kMaxOutputsAtOnce);
  }

  bool touchesRunning(const struct stat& st) const {
    for (const auto& j : jobs_) {
      if (!j->runs) continue;
      if (j->input.st.st_dev == st.st_dev && j->input.st.st_ino == st.st_ino) return true;
      struct stat out;
      if (!j->toStdout && j->output.fd() >= 0 && ::fstat(j->output.fd(), &out) == 0 && out.st_dev == st.st_dev &&
          out.st_ino == st.st_ino)
        return true;
    }
    return false;
  }

  // Waits for the oldest file, drawing its progress line meanwhile, and finishes it.
  void finishFirst() {
    std::unique_ptr<Job> owned = std::move(jobs_.front());
    jobs_.pop_front();
    Job& job = *owned;
    if (job.runs) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!job.finished) {
          finished_.wait_for(lock, std::chrono::milliseconds(200));
          if (!job.finished) job.line->update(job.done.load(std::memory_order_relaxed));
        }
      }
      job.driver.join();
      job.line->wipe();
      finishOutput(job);
    }
    std::fputs(job.report.text().c_str(), stderr);
    status_ = worse(status_, job.report.status());
  }

  // Keeps or removes the output, removes the input if asked, and says what was done.
  void finishOutput(Job& job) {
    const bool test = s_.operation == Operation::Test;
    const bool compressing = s_.operation == Operation::Compress;
    Report& r = job.report;
    if (job.failed) {
      job.output.discard();
      return;
    }
    if (job.input.named && S_ISREG(job.input.st.st_mode)) job.output.copyMetadata(job.input.st);
    std::string problem;
    if (!job.output.keep(problem)) {
      r.error(problem);
      return;
    }
    if (s_.removeInput && job.input.named && !test && !job.toStdout && ::unlink(job.arg) != 0)
      r.error(job.input.name + ": not removed: " + std::strerror(errno));
    if (s_.verbosity > 1) {
      const ull inBytes = job.inBytes, outBytes = job.outBytes;
      const ull originalBytes = compressing ? inBytes : outBytes;
      const double rate = job.seconds > 0 ? static_cast<double>(originalBytes) / job.seconds / 1e6 : 0;
      const char* name = job.input.name.c_str();
      if (test) {
        r.note("%s: ok, %llu bytes in %.2f s (%.1f MB/s)", name, outBytes, job.seconds, rate);
      } else if (compressing) {
        std::string with = job.with.empty() ? s_.format->name : job.with;
        r.note("%s: %llu -> %llu bytes (%.2f%%) with %s%s in %.2f s (%.1f MB/s) -> %s", name, inBytes, outBytes,
               inBytes > 0 ? 100.0 * outBytes / inBytes : 0.0, with.c_str(), s_.raw ? ", bare" : "", job.seconds,
               rate, job.outName.c_str());
      } else {
        r.note("%s: %llu -> %llu bytes in %.2f s (%.1f MB/s) -> %s", name, inBytes, outBytes, job.seconds, rate,
               job.outName.c_str());
      }
    }
  }

  const Settings& s_;
  frame::Pool& pool_;
  std::deque<std::unique_ptr<Job>> jobs_;
  std::mutex mutex_;
  std::condition_variable finished_;
  int status_ = 0;
};

// -l: the files one after the other, each line as soon as it is read.
int listFiles(const Settings& s) {
  int status = 0;
  bool headerDone = false;
  for (const char* arg : s.files) {
    Report r(s);
    Input input;
    if (openInput(s, arg, input, r) < 0) listFile(s, input, headerDone, r);
    std::fputs(r.text().c_str(), stderr);
    status = worse(status, r.status());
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
      std::fprintf(stderr, "quern: %s\n", problem.c_str());
      return 1;
    case Request::Run:
      break;
  }
  installSignalHandlers();
  if (settings.operation == Operation::List) return listFiles(settings);
  // Each child of --bench makes a pool of its own: a process that forks keeps no threads.
  if (settings.operation == Operation::Bench) return runBench(settings);
  const unsigned threads = settings.threads > 0 ? settings.threads : frame::availableProcessors();
  frame::Pool pool(threads, frame::memoryBudget());
  if (settings.operation == Operation::Identify) return runIdentify(settings, pool);
  Jobs jobs(settings, pool);
  for (const char* file : settings.files) jobs.start(file);
  jobs.finishAll();
  return jobs.status();
}
