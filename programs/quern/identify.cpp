/*
 * Finds which formats can decode a bare file by letting each chosen decoder try it. runIdentify
 * keeps a window of files; FileTrials::start reads one, rules out quern frames and puts a Trial
 * per format on the pool, and finish waits for the trials and prints. In a Trial, input comes
 * through give and output goes to count, which discards it; both raise a failure past a bound, and
 * run turns that into a verdict. The workers refer to the Trial and to the file's data, so finish
 * must come before a FileTrials is destroyed.
 */
#include "programs/quern/identify.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "frame/blocks.hpp"
#include "frame/frame.hpp"
#include "programs/quern/report.hpp"
#include "programs/quern/whole_file.hpp"

namespace quern {

namespace {

using ull = unsigned long long;

// Clean needs a decoder that ends without a failure, without the bad-input status and with no
// bytes left over. Stopped means a bound ended the run, so nothing is known either way.
enum class Verdict { Clean, Refused, Stopped };

// One decoder's run over the file, held to the bounds.
struct Trial {
  const core::Format* format = nullptr;
  const frame::Buffer* data = nullptr;
  std::size_t read = 0;
  std::uint64_t decoded = 0;
  double deadline = 0;
  Verdict verdict = Verdict::Refused;
  std::string why;  // what ended a run that is not clean
  bool stopped = false;

  static double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

  void checkTime() {
    if (now() > deadline) core::fail(core::Error::Cancelled, "past the time bound");
  }

  // The file in pieces of 1 MiB, so that the time is looked at as the decoder reads.
  static ssize_t give(void* ctx, std::uint8_t* buf, std::size_t n) {
    auto* t = static_cast<Trial*>(ctx);
    t->checkTime();
    std::size_t left = t->data->size - t->read;
    if (n > left) n = left;
    std::memcpy(buf, t->data->data.get() + t->read, n);
    t->read += n;
    return static_cast<ssize_t>(n);
  }

  static int count(void* ctx, const std::uint8_t*, std::size_t n) {
    auto* t = static_cast<Trial*>(ctx);
    t->decoded += n;
    if (t->decoded > kIdentifyOutput) {
      // The flag is needed because run takes only the code Cancelled for a bound: a Limit failure
      // without it would count as Refused.
      t->stopped = true;
      core::fail(core::Error::Limit, "stopped past %llu bytes of output", static_cast<ull>(kIdentifyOutput));
    }
    t->checkTime();
    return 0;
  }

  void run() {
    // Counted from the start of the run on a worker, so time spent waiting in the queue does not
    // use up the bound.
    deadline = now() + kIdentifySeconds;
    const core::ProgressHooks hooks{nullptr,
                                    [](void* ctx, std::uint64_t, std::uint64_t) {
                                      return now() <= static_cast<Trial*>(ctx)->deadline;
                                    },
                                    this};
    try {
      core::InputFile in;
      in.openHook({give, this}, static_cast<std::int64_t>(data->size), "the file");
      core::OutputFile out;
      out.openHook({count, this}, "the decoded data");
      core::Run r;
      r.progress = &hooks;
      const core::RunStatus status = format->decompress(in, out, r);
      out.close();
      if (status == core::RunBadInput) {
        why = r.note[0] != '\0' ? r.note : "the bad-input verdict";
      } else if (r.trailing > 0) {
        why = std::to_string(r.trailing) + " bytes after the end of its stream";
      } else {
        verdict = Verdict::Clean;
      }
    } catch (const core::Failure& f) {
      why = f.message;
      if (f.code == core::Error::Cancelled) {
        char after[80];
        std::snprintf(after, sizeof after, "stopped after %.0f s", kIdentifySeconds);
        why = after;
        stopped = true;
      }
    } catch (const std::bad_alloc&) {
      why = "out of memory";
    }
    // Set last, so that a bound outweighs whatever the code above concluded.
    if (stopped) verdict = Verdict::Stopped;
  }
};

// Whether the file is a quern frame, and of which format.
const char* frameFormat(const frame::Buffer& data) {
  // The size is checked first, so a file under 4 bytes is never compared past its end. A file that
  // has the magic but cannot be scanned gives null as well and is tried as a bare stream.
  if (data.size < 4 || std::memcmp(data.data.get(), frame::kMagic, 4) != 0) return nullptr;
  try {
    core::InputFile in;
    in.openMemory(data.data.get(), data.size, "the file");
    return frame::scan(in, {}, true).front().header.format->name;
  } catch (const core::Failure&) {
    return nullptr;
  }
}

// One file: read, its decoders running, then its verdicts printed in the order of the files.
struct FileTrials {
  Report report;
  std::string name;
  frame::Buffer data;
  const char* framed = nullptr;
  bool read = false;
  // A deque, because the tasks hold references to its elements and emplace_back on a deque leaves
  // those valid; a vector would move them as it grows.
  std::deque<Trial> trials;
  std::deque<std::future<void>> done;

  explicit FileTrials(const Settings& s) : report(s) {}

  void start(const Settings& s, frame::Pool& pool, const char* arg) {
    std::string problem;
    read = readWholeFile(arg, name, data, problem);
    if (!read) {
      report.error(problem);
      return;
    }
    framed = frameFormat(data);
    if (framed != nullptr) return;
    for (const core::Format* f : s.formats) {
      Trial& t = trials.emplace_back();
      t.format = f;
      t.data = &data;
      // A stream of drunok names its own option: the largest is counted.
      const std::uint64_t memory = frame::formatMemory(*f, f->hasOption ? f->optionMax : 0);
      // Taken here, before the task is queued, and handed to the Held inside it, which lives until
      // the run is over.
      pool.take(memory);
      done.push_back(pool.run([&t, &pool, memory] {
        frame::Held held = frame::Held::adopt(pool, memory);
        t.run();
      }));
    }
  }

  // Waits for the decoders and prints what they found; the exit status.
  int finish(const Settings& s) {
    // The workers write to the trials, so no verdict is read before all are done. For a framed or
    // unread file there is nothing to wait for.
    for (std::future<void>& d : done) d.get();
    if (framed != nullptr) std::printf("%s: a quern frame of %s (quern -l lists it)\n", name.c_str(), framed);
    if (read && framed == nullptr) {
      std::vector<const Trial*> clean;
      for (const Trial& t : trials)
        if (t.verdict == Verdict::Clean) clean.push_back(&t);
      std::stable_sort(clean.begin(), clean.end(), [](const Trial* a, const Trial* b) { return a->decoded > b->decoded; });
      std::string found, undecided;
      for (const Trial* t : clean)
        found += std::string(found.empty() ? "" : ", ") + t->format->name + " (" + std::to_string(t->decoded) + " bytes)";
      for (const Trial& t : trials) {
        if (t.verdict == Verdict::Stopped)
          undecided += std::string(undecided.empty() ? "" : ", ") + t.format->name + " (" + t.why + ")";
        if (s.verbosity > 1)
          report.note("%s: %s: %s", name.c_str(), t.format->name,
                      t.verdict == Verdict::Clean ? ("a clean end, " + std::to_string(t.decoded) + " bytes").c_str()
                                                  : t.why.c_str());
      }
      if (!found.empty() || !undecided.empty())
        std::printf("%s: %s%s%s\n", name.c_str(), found.c_str(), !found.empty() && !undecided.empty() ? "; " : "",
                    undecided.empty() ? "" : ("undecided: " + undecided).c_str());
      // One clean format is enough: undecided ones beside it are printed but raise neither an
      // error nor a warning.
      if (found.empty() && undecided.empty()) report.error(name + ": no format decodes it to a clean end");
      else if (found.empty()) report.warning(name + ": no format decodes it to a clean end within the bounds");
    }
    std::fflush(stdout);
    std::fputs(report.text().c_str(), stderr);
    return report.status();
  }
};

}  // namespace

int runIdentify(const Settings& s, frame::Pool& pool) {
  // Files side by side, as many as there are threads: the decoders of one that take long do not
  // hold up the next.
  int status = 0;
  std::deque<std::unique_ptr<FileTrials>> files;
  for (const char* arg : s.files) {
    // With 4 threads, the fifth file waits until the first is finished. Taking the front keeps the
    // printing in the order given, and the window limits how many whole files are in memory at
    // once.
    while (files.size() >= pool.threads()) {
      status = worse(status, files.front()->finish(s));
      files.pop_front();
    }
    files.push_back(std::make_unique<FileTrials>(s));
    files.back()->start(s, pool, arg);
  }
  for (auto& f : files) status = worse(status, f->finish(s));
  return status;
}

}  // namespace quern
