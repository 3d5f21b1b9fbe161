/*
 * Times a round trip of each chosen format on the user's files and prints the figures as tables.
 * runBench reads a file whole and walks the formats; for each, measureInChild forks, the child
 * runs measure on its inherited copy of the data, and the Measure comes back through a pipe. A
 * child that dies therefore costs one row and not the whole run. Rows stay in the order of the
 * formats until printTable sorts its own copy, which lets the totals be added up by index.
 */
#include "programs/quern/bench.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "frame/blocks.hpp"
#include "frame/frame.hpp"
#include "frame/pool.hpp"
#include "programs/quern/report.hpp"
#include "programs/quern/whole_file.hpp"

namespace quern {

namespace {

using ull = unsigned long long;

// What a child measured of one format on one file, sent back through a pipe.
struct Measure {
  // Starts false, so a run that never gets to the comparison of the data counts as failed. The
  // struct crosses the pipe byte for byte, so it may hold only plain values: a std::string or a
  // pointer would mean nothing in the parent.
  bool ok = false;
  std::uint64_t compressed = 0;
  double compressSeconds = 0, decompressSeconds = 0;
  std::uint64_t peakBytes = 0;  // the child's growth of its resident set over the two runs
  char error[sizeof core::Failure::message] = "";
};

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A field of /proc/self/status in bytes (VmRSS, VmHWM), 0 when it cannot be read.
std::uint64_t statusBytes(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  const std::size_t n = std::strlen(field);
  // Looks for the name followed by a colon, so that a longer name with the same beginning does not
  // match. strtoull skips the blanks and stops at the unit: a line of 2048 kB gives 2048, returned
  // as 2097152 bytes.
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kib = std::strtoull(line + n + 1, nullptr, 10);
  std::fclose(f);
  return static_cast<std::uint64_t>(kib) << 10;
}

// The peak of the resident set brought down to what is resident now, so that the peak that
// follows is the run's own.
void resetPeak() {
  // Writing 5 to clear_refs resets the kernel's high-water mark, VmHWM. Where the file cannot be
  // opened the mark stays as it was, and the peak may then include earlier use.
  int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, "5", 1);
  (void)ignored;
  ::close(fd);
}

// Compresses and restores data with the format, in the calling (child) process.
Measure measure(const Settings& s, const core::Format& format, const frame::Buffer& data) {
  Measure m;
  resetPeak();
  // Read after the reset and before the pool exists: the file's data and whatever else is already
  // resident is subtracted later, while the pool, its threads and both buffers are counted.
  const std::uint64_t base = statusBytes("VmRSS");
  const unsigned option = format.hasOption ? s.option : 0;
  try {
    frame::Buffer packed, restored;
    {
      // The pool is made inside the child, since fork copies only the calling thread, and before
      // the clock starts, so that starting its threads is not timed.
      frame::Pool pool(s.threads > 0 ? s.threads : frame::availableProcessors(), frame::memoryBudget());
      frame::Options options;
      options.option = option;
      options.pool = &pool;
      options.blockSize = s.blockSize;
      options.oneBlockWhenFits = true;
      options.checkFirst = true;
      core::Run run;
      run.option = option;

      double start = seconds();
      core::InputFile in;
      in.openMemory(data.data.get(), data.size, "the file");
      core::OutputFile out;
      out.openHook({frame::Buffer::hook, &packed}, "the compressed data");
      if (s.formatOnly)
        format.compress(in, out, run);
      else
        frame::compress(in, static_cast<std::int64_t>(data.size), out, format, options);
      out.close();
      m.compressSeconds = seconds() - start;
      m.compressed = packed.size;

      start = seconds();
      core::InputFile packedIn;
      packedIn.openMemory(packed.data.get(), packed.size, "the compressed data");
      core::OutputFile restoredOut;
      restoredOut.openHook({frame::Buffer::hook, &restored}, "the restored data");
      if (s.formatOnly) {
        core::Run back;
        if (format.decompress(packedIn, restoredOut, back) == core::RunBadInput)
          core::fail(core::Error::Damaged, "the decoder gives the bad-input verdict on its own stream");
      } else {
        frame::decompress(packedIn, &restoredOut, options);
      }
      restoredOut.close();
      m.decompressSeconds = seconds() - start;
    }
    // The high-water mark does not fall when memory is given back, so it can be read after the
    // pool is gone. A peak below the base gives 0 instead of wrapping round.
    const std::uint64_t peak = statusBytes("VmHWM");
    m.peakBytes = peak > base ? peak - base : 0;
    if (restored.size != data.size || std::memcmp(restored.data.get(), data.data.get(), data.size) != 0)
      std::snprintf(m.error, sizeof m.error, "the restored data differ from the file");
    else
      m.ok = true;
  } catch (const core::Failure& f) {
    std::snprintf(m.error, sizeof m.error, "%s", f.message);
  } catch (const std::bad_alloc&) {
    std::snprintf(m.error, sizeof m.error, "out of memory");
  }
  return m;
}

// Runs measure in a child process and reads its result.
Measure measureInChild(const Settings& s, const core::Format& format, const frame::Buffer& data) {
  Measure m;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    std::snprintf(m.error, sizeof m.error, "cannot make a pipe: %s", std::strerror(errno));
    return m;
  }
  // Text still in the stdio buffers would be copied into the child and could be written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    std::snprintf(m.error, sizeof m.error, "cannot start a process: %s", std::strerror(errno));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return m;
  }
  if (pid == 0) {
    ::close(pipeFds[0]);
    Measure result = measure(s, format, data);
    const char* p = reinterpret_cast<const char*>(&result);
    // A write may take only part of the bytes, hence the loop.
    for (std::size_t done = 0; done < sizeof result;) {
      ssize_t n = ::write(pipeFds[1], p + done, sizeof result - done);
      if (n <= 0) _exit(1);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  ::close(pipeFds[1]);
  char* p = reinterpret_cast<char*>(&m);
  std::size_t got = 0;
  // Reading comes before waitpid, so a child blocked on a full pipe cannot hang both. The parent
  // has closed its own writing end above, without which a child that died would never show as an
  // end of file here.
  while (got < sizeof m) {
    ssize_t n = ::read(pipeFds[0], p + got, sizeof m - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got < sizeof m) {
    // A partial result may already have overwritten fields, ok among them, so all are reset before
    // the reason is filled in.
    m = Measure{};
    if (WIFSIGNALED(status))
      std::snprintf(m.error, sizeof m.error, "the run ended by signal %d", WTERMSIG(status));
    else
      std::snprintf(m.error, sizeof m.error, "the run ended without a result");
  }
  return m;
}

struct Row {
  const core::Format* format;
  Measure m;
};

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes wherever the number of digits left is a multiple of three: for 1234567 that is
    // at i = 1, with six left, and i = 4, with three left, which gives 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// 33554432 -> "32 MiB"; sizes that are no whole number of KiB in bytes.
std::string sizeText(std::uint64_t n) {
  // The largest unit that divides n is used: 1572864 is 1.5 MiB and so gives 1536 KiB. The lower
  // limits keep 0, divisible by them all, from being 0 GiB.
  if (n >= (1u << 30) && n % (1u << 30) == 0) return std::to_string(n >> 30) + " GiB";
  if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= (1u << 10) && n % (1u << 10) == 0) return std::to_string(n >> 10) + " KiB";
  return grouped(n) + " bytes";
}

double rate(std::uint64_t bytes, double secs) { return secs > 0 ? static_cast<double>(bytes) / secs / 1e6 : 0; }

// One table: the rows sorted by compressed size, those that failed last.
void printTable(const Settings& s, const std::string& title, std::uint64_t size, std::vector<Row> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Two failed rows compare as equal, so the stable sort leaves them in the order of the
    // formats.
    if (a.m.ok != b.m.ok) return a.m.ok;
    return a.m.ok && a.m.compressed < b.m.compressed;
  });
  if (s.markdown) {
    std::printf("### %s\n\n", title.c_str());
    std::printf("| format | compressed | bits/byte | compress MB/s | decompress MB/s | peak MiB | round trip |\n");
    std::printf("|---|--:|--:|--:|--:|--:|---|\n");
  } else {
    std::printf("%s\n", title.c_str());
    std::printf("%-10s %12s %10s %9s %9s %9s  %s\n", "format", "compressed", "bits/byte", "c MB/s", "d MB/s", "peak MiB",
                "round trip");
  }
  for (const Row& r : rows) {
    const char* name = r.format->name;
    if (!r.m.ok) {
      if (s.markdown)
        std::printf("| %s | - | - | - | - | - | FAILED: %s |\n", name, r.m.error);
      else
        std::printf("%-10s %12s %10s %9s %9s %9s  FAILED: %s\n", name, "-", "-", "-", "-", "-", r.m.error);
      continue;
    }
    // A file of 1000 bytes compressed to 250 gives 2 bits per byte; an empty one gives 0.
    const double bpb = size > 0 ? 8.0 * static_cast<double>(r.m.compressed) / static_cast<double>(size) : 0;
    const double c = rate(size, r.m.compressSeconds), d = rate(size, r.m.decompressSeconds);
    const double peak = static_cast<double>(r.m.peakBytes) / (1 << 20);
    if (s.markdown)
      std::printf("| %s | %s | %.3f | %.2f | %.2f | %.1f | ok |\n", name, grouped(r.m.compressed).c_str(), bpb, c, d,
                  peak);
    else
      std::printf("%-10s %12s %10.3f %9.2f %9.2f %9.1f  ok\n", name, grouped(r.m.compressed).c_str(), bpb, c, d, peak);
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int runBench(const Settings& s) {
  Report r(s);
  const bool tty = s.verbosity > 0 && ::isatty(2);
  const unsigned threads = s.threads > 0 ? s.threads : frame::availableProcessors();
  std::string how = s.formatOnly ? "bare streams" : "frames";
  if (!s.formatOnly) {
    how += s.blockSize == 0 ? ", one block" : ", blocks of " + sizeText(s.blockSize);
    how += ", " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
  }
  std::vector<Row> totals;
  std::uint64_t totalSize = 0;
  unsigned files = 0;
  for (const char* arg : s.files) {
    std::string name, problem;
    frame::Buffer data;
    if (!readWholeFile(arg, name, data, problem)) {
      r.error(problem);
      continue;
    }
    std::vector<Row> rows;
    for (std::size_t i = 0; i < s.formats.size(); ++i) {
      const core::Format& f = *s.formats[i];
      if (tty) std::fprintf(stderr, "\r%s: %s (%zu of %zu)\033[K", name.c_str(), f.name, i + 1, s.formats.size());
      rows.push_back({&f, measureInChild(s, f, data)});
      if (!rows.back().m.ok) r.error(name + ": " + f.name + ": " + rows.back().m.error);
    }
    if (tty) std::fputs("\r\033[K", stderr);
    printTable(s, name + ": " + grouped(data.size) + " bytes, " + how, data.size, rows);
    // The totals add sizes and times; the peak is the largest.
    if (files++ == 0) totals = rows;
    else
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // rows and totals both follow s.formats, so index i is the same format in each.
        Measure& t = totals[i].m;
        const Measure& m = rows[i].m;
        // One failed file fails the format in the totals; the error kept is that of the last
        // failure.
        t.ok = t.ok && m.ok;
        if (!m.ok) std::snprintf(t.error, sizeof t.error, "%s", m.error);
        t.compressed += m.compressed;
        t.compressSeconds += m.compressSeconds;
        t.decompressSeconds += m.decompressSeconds;
        t.peakBytes = std::max(t.peakBytes, m.peakBytes);
      }
    totalSize += data.size;
  }
  // With one file read, the totals would only repeat its table.
  if (files > 1) printTable(s, "all " + std::to_string(files) + " files: " + grouped(totalSize) + " bytes, " + how, totalSize, totals);
  std::fputs(r.text().c_str(), stderr);
  return r.status();
}

}  // namespace quern
