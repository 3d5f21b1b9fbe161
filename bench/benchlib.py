"""Shared pieces of the benchmark scripts: the program list, how to call each compressor, timing a
child process by its own CPU time and peak memory, and the corpus built from files of this machine.

Standard library only. Sizes are in bytes, speeds in MB/s with 1 MB = 1,000,000 bytes, CPU time is
user + system time of the child (from wait4), peak memory is the child's maximum resident set.
"""

import dataclasses
import glob
import gzip
import hashlib
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent

# The fifteen programs of the suite, in the order the tables list them.
PROGRAMS = [
    "tarvel", "tarvena", "tarvenu", "drunel", "drunok",
    "melskor", "melskorin", "melsdra",
    "druna", "drunis", "borvin",
    "melstane", "melsvio", "melsgar",
    "ondrel",
]

CACHE = Path(os.environ.get("COMPRESSOR_BENCH_CACHE", "/tmp/compressor-bench"))

MB = 1_000_000
MIB = 1 << 20


# ---------------------------------------------------------------------------------------------
# Running a child and measuring it

@dataclasses.dataclass
class Measure:
    returncode: int
    cpu: float      # user + system seconds of the child
    maxrss: int     # peak resident set of the child, KiB
    wall: float


GNU_TIME = shutil.which("time", path="/usr/bin:/bin")

# Memory conditions of the timed children (speed.py --pages):
#   normal: as the system gives it;
#   small:  transparent huge pages off for the child (prctl PR_SET_THP_DISABLE in this process,
#           inherited by every child and kept across exec);
#   cold:   before each timed child, another process touches and frees COLD_BYTES, so that the
#           memory the child obtains was just handed back, as on a busy machine.
PAGES_CONDITIONS = ("normal", "small", "cold")
PAGES = "normal"
PR_SET_THP_DISABLE = 41


_thp_is_off = False


def _thp_off():
    """Turns transparent huge pages off for this process and so for every child it starts: the
    setting is inherited and kept across exec. Set here rather than in each child between fork
    and exec, where Python's own code would run in the child and add about 3 ms to its CPU time."""
    global _thp_is_off
    if not _thp_is_off:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0:
            sys.exit("benchlib: cannot turn transparent huge pages off (prctl)")
        _thp_is_off = True


def cold_bytes():
    """What the cold condition touches: 2 GiB (more than any one run here obtains), less where that
    would leave under 6 GiB of the machine's available memory."""
    avail = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                avail = int(line.split()[1]) * 1024
    return max(0, min(2 << 30, avail - (6 << 30)))


_TOUCH = r"""
import mmap, sys
n = int(sys.argv[1])
m = mmap.mmap(-1, n, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
m.madvise(mmap.MADV_HUGEPAGE)
for i in range(0, n, 1 << 21):
    m[i] = 1
"""


def touch_and_free():
    """The cold condition's step: a process that touches cold_bytes() in huge pages and exits."""
    n = cold_bytes()
    if n > 0:
        subprocess.run([sys.executable, "-c", _TOUCH, str(n)], check=True)


def run_measured(argv, stdin=None, stdout=None, cwd=None, log=None):
    """Runs argv with stdin/stdout redirected to the given paths (None: /dev/null for stdin, the log
    for stdout) and returns its Measure. Standard error always goes to the log (or /dev/null).

    A child forked from this Python process starts with Python's resident set counted as its peak,
    so where GNU time is installed the program is started through it (a small process) and its
    peak memory is read from time's report. CPU time comes from wait4 and so includes the ~1 ms it
    takes to start time itself."""
    opened = []

    def open_file(path, mode):
        f = open(path, mode)
        opened.append(f)
        return f

    report = None
    if GNU_TIME:
        CACHE.mkdir(parents=True, exist_ok=True)
        fd, report = tempfile.mkstemp(prefix="rss", dir=CACHE)
        os.close(fd)
        argv = [GNU_TIME, "-o", report, "-f", "%M", *argv]
    try:
        fin = open_file(stdin, "rb") if stdin else subprocess.DEVNULL
        ferr = open_file(log, "ab") if log else subprocess.DEVNULL
        fout = open_file(stdout, "wb") if stdout else ferr
        if PAGES == "cold":
            touch_and_free()
        elif PAGES == "small":
            _thp_off()
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdin=fin, stdout=fout, stderr=ferr, cwd=cwd)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        maxrss = usage.ru_maxrss
        if report:
            lines = Path(report).read_text().split()
            if lines and lines[-1].isdigit():
                maxrss = int(lines[-1])
    finally:
        for f in opened:
            f.close()
        if report:
            os.unlink(report)
    return Measure(proc.returncode, usage.ru_utime + usage.ru_stime, maxrss, wall)


def log_tail(log, lines=6):
    try:
        text = Path(log).read_bytes().decode("utf-8", "replace")
    except OSError:
        return ""
    # Progress marks can make very long lines; keep the end of each.
    return "\n".join(line[-200:] for line in text.splitlines()[-lines:])


def same_bytes(a, b):
    """Byte-for-byte comparison with cmp, as a user would check a round trip."""
    return subprocess.run(["cmp", "-s", str(a), str(b)]).returncode == 0


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


# ---------------------------------------------------------------------------------------------
# The compressors

class Tool:
    """One compressor with its two directions. `compress` and `decompress` run the child, leave the
    result at the given path and return its Measure."""

    kind = "peer"
    command = None  # the executable, by path or by name

    def __init__(self, name, label=None):
        self.name = name
        self.label = label or name

    def identity(self):
        """SHA-256 of the executable, so that stored results are reused only for the same build."""
        exe = shutil.which(self.command) if self.command else None
        return sha256_of(exe) if exe else ""

    def compress(self, src, dst, work):
        raise NotImplementedError

    def decompress(self, src, dst, work):
        raise NotImplementedError


class OurProgram(Tool):
    kind = "ours"

    def __init__(self, name, exe, drunok_option=0):
        super().__init__(name)
        self.exe = str(exe)
        self.command = self.exe
        self.option = [str(drunok_option)] if name == "drunok" else []

    def compress(self, src, dst, work):
        return run_measured([self.exe, "c", *self.option, str(src), str(dst)],
                            log=Path(work) / "log.txt")

    def decompress(self, src, dst, work):
        return run_measured([self.exe, "d", str(src), str(dst)], log=Path(work) / "log.txt")


class StreamPeer(Tool):
    """A system compressor that reads standard input and writes standard output."""

    def __init__(self, name, label, comp_args, decomp_args):
        super().__init__(name, label)
        self.command = comp_args[0]
        self.comp_args = comp_args
        self.decomp_args = decomp_args

    def compress(self, src, dst, work):
        return run_measured(self.comp_args, stdin=src, stdout=dst, log=Path(work) / "log.txt")

    def decompress(self, src, dst, work):
        return run_measured(self.decomp_args, stdin=src, stdout=dst, log=Path(work) / "log.txt")


class ArchivePeer(Tool):
    """A system archiver. The input is added under its base name to a fresh archive (archivers
    append to an existing one and add their own suffix), which is then moved to the destination;
    restoring extracts into an empty folder and moves the one file found there."""

    def __init__(self, name, label, suffix, add, extract):
        super().__init__(name, label)
        self.command = name
        self.suffix = suffix
        self.add = add          # function(archive, member) -> argv, run in the input's folder
        self.extract = extract  # function(archive) -> argv, run in an empty folder

    def compress(self, src, dst, work):
        src, dst = Path(src), Path(dst)
        archive = Path(work).resolve() / ("archive" + self.suffix)
        if archive.exists():
            archive.unlink()
        m = run_measured(self.add(str(archive), src.name), cwd=src.parent,
                         log=Path(work) / "log.txt")
        if archive.exists():
            os.replace(archive, dst)
        return m

    def decompress(self, src, dst, work):
        work = Path(work).resolve()
        archive = work / ("restore" + self.suffix)
        if archive.exists() or archive.is_symlink():
            archive.unlink()
        os.symlink(Path(src).resolve(), archive)
        box = work / "extract"
        shutil.rmtree(box, ignore_errors=True)
        box.mkdir()
        m = run_measured(self.extract(str(archive)), cwd=box, log=work / "log.txt")
        archive.unlink()
        members = [p for p in box.iterdir() if p.is_file()]
        if m.returncode == 0 and len(members) == 1:
            shutil.move(str(members[0]), str(dst))
        elif m.returncode == 0:
            m.returncode = 99  # the archive did not give back exactly one file
        shutil.rmtree(box, ignore_errors=True)
        return m


def peer_tools():
    """The system compressors to compare against, at their strongest usual settings, each held to
    one thread; returns (tools, notes about the ones that are not installed)."""
    peers = [
        ("gzip", StreamPeer("gzip", "gzip -9", ["gzip", "-9", "-c"], ["gzip", "-d", "-c"])),
        ("bzip2", StreamPeer("bzip2", "bzip2 -9", ["bzip2", "-9", "-c"], ["bzip2", "-d", "-c"])),
        ("xz", StreamPeer("xz", "xz -9", ["xz", "-9", "-T1", "-c"], ["xz", "-d", "-T1", "-c"])),
        ("zstd", StreamPeer("zstd", "zstd -19", ["zstd", "-19", "-T1", "-q", "-c"],
                            ["zstd", "-d", "-q", "-c"])),
        ("bzip3", StreamPeer("bzip3", "bzip3", ["bzip3", "-e", "-j", "1", "-c"],
                             ["bzip3", "-d", "-j", "1", "-c"])),
        ("zpaq", ArchivePeer("zpaq", "zpaq -m5", ".zpaq",
                             lambda arc, member: ["zpaq", "a", arc, member, "-m5", "-t1"],
                             lambda arc: ["zpaq", "x", arc, "-t1"])),
        ("7zz", ArchivePeer("7zz", "7zz PPMd", ".7z",
                            lambda arc, member: ["7zz", "a", "-t7z", "-m0=PPMd", "-mx=9",
                                                 "-mmt=1", arc, member],
                            lambda arc: ["7zz", "e", "-y", "-mmt=1", arc])),
    ]
    tools, notes = [], []
    for command, tool in peers:
        if shutil.which(command):
            tools.append(tool)
        else:
            notes.append(f"{tool.label}: not installed, skipped")
    return tools, notes


def find_binary(name, bin_dir=None):
    """The built program: from --bin if given, else the bench build folder, else build/."""
    dirs = [Path(bin_dir)] if bin_dir else [REPO / "build-bench", REPO / "build"]
    for d in dirs:
        exe = d / name
        if exe.is_file() and os.access(exe, os.X_OK):
            return exe
    return None


def built_program(name, bin_dir=None, build=False):
    """The built program (built first into build-bench/ with build); exits when there is none."""
    if build:
        for note in build_programs([name]):
            print(note)
    exe = find_binary(name, bin_dir)
    if exe is None:
        sys.exit(f"{name} is not built (use --build or --bin DIR)")
    return exe


def our_tools(names, bin_dir=None, drunok_option=0):
    """Tools for the named programs that are built; returns (tools, notes about missing ones)."""
    tools, notes = [], []
    for name in names:
        exe = find_binary(name, bin_dir)
        if exe is None:
            notes.append(f"{name}: not built, skipped")
        else:
            tools.append(OurProgram(name, exe, drunok_option))
    return tools, notes


def build_programs(names, build_dir=None):
    """Configures and builds the named programs one by one, so that one program that does not
    compile leaves the others usable; returns notes about those that failed."""
    build_dir = Path(build_dir or REPO / "build-bench")
    notes = []
    conf = subprocess.run(["cmake", "-S", str(REPO), "-B", str(build_dir), "-DBUILD_TESTING=OFF"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if conf.returncode != 0:
        return [f"cmake configure failed: {conf.stderr.strip()[-300:]}"]
    for name in names:
        if not (REPO / "programs" / name / "main.cpp").exists():
            continue
        r = subprocess.run(["cmake", "--build", str(build_dir), "-j4", "--target", name],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode != 0:
            notes.append(f"{name}: does not build at the moment")
    return notes


# ---------------------------------------------------------------------------------------------
# Corpus

def _atomic_write(path, chunks):
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + f".part{os.getpid()}")
    with open(tmp, "wb") as f:
        for chunk in chunks:
            f.write(chunk)
    os.replace(tmp, path)


def _take(chunks, limit, used=None):
    """Yields from (name, bytes) chunks until limit bytes have been given, cutting the last one;
    the names of the chunks taken are appended to used."""
    left = limit
    for name, chunk in chunks:
        if left <= 0:
            return
        if used is not None:
            used.append(name)
        piece = chunk[:left]
        left -= len(piece)
        yield piece


def _is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def _looks_like_text(data):
    if not data or b"\0" in data:
        return False
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


def speed_text_bytes(limit=3_000_000):
    """The first bytes of the node API documentation concatenated in sorted (C locale) order."""
    files = sorted(glob.glob("/usr/share/doc/nodejs/api/*.md"))
    return b"".join(_take(((f, Path(f).read_bytes()) for f in files), limit))


def speed_files():
    """The two reference files of the speed table: TEXT and BINARY, 3,000,000 bytes each."""
    folder = CACHE / "speed"
    text, binary = folder / "text", folder / "binary"
    if not text.exists():
        data = speed_text_bytes()
        if len(data) < 3_000_000:
            sys.exit("speed: /usr/share/doc/nodejs/api/*.md gives fewer than 3,000,000 bytes")
        _atomic_write(text, [data])
    if not binary.exists():
        if not Path("/usr/bin/ctest").exists():
            sys.exit("speed: /usr/bin/ctest is missing")
        with open("/usr/bin/ctest", "rb") as f:
            _atomic_write(binary, [f.read(3_000_000)])
    return [text, binary]


def _binary_chunks():
    """Executables of the machine: those in the command folders, largest first, then libraries."""
    seen = set()
    for roots in (["/usr/bin", "/usr/sbin"], ["/usr/libexec", "/usr/lib"]):
        candidates = []
        for root in roots:
            for dirpath, dirnames, filenames in os.walk(root):
                dirnames.sort()
                for fn in filenames:
                    p = os.path.join(dirpath, fn)
                    if os.path.islink(p) or not os.path.isfile(p):
                        continue
                    st = os.stat(p)
                    if (st.st_dev, st.st_ino) in seen:
                        continue
                    seen.add((st.st_dev, st.st_ino))
                    candidates.append((-st.st_size, p))
        candidates.sort()
        for _, p in candidates:
            if _is_elf(p):
                yield p, Path(p).read_bytes()


def _text_chunks():
    used = set()
    api = sorted(glob.glob("/usr/share/doc/nodejs/api/*.md"))
    changelogs = sorted(glob.glob("/usr/share/doc/nodejs/changelogs/*.md"))
    for f in api + changelogs:
        used.add(f)
        yield f, Path(f).read_bytes()
    # Then every plain English document of the machine, and the compressed ones unpacked.
    plain, packed = [], []
    for root in ["/usr/share/doc", "/usr/share/common-licenses"]:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for fn in sorted(filenames):
                p = os.path.join(dirpath, fn)
                if p in used or os.path.islink(p):
                    continue
                low = fn.lower()
                if low.endswith(".gz"):
                    packed.append(p)
                elif not low.endswith((".html", ".htm", ".js", ".css", ".json", ".svg", ".png",
                                       ".jpg", ".gif", ".pdf", ".xml")):
                    plain.append(p)
    for p in plain:
        try:
            data = Path(p).read_bytes()
        except OSError:
            continue
        if _looks_like_text(data):
            yield p, data
    for p in packed:
        try:
            data = gzip.decompress(Path(p).read_bytes())
        except (OSError, EOFError, gzip.BadGzipFile):
            continue
        if _looks_like_text(data):
            yield p, data


def _source_files():
    for root in ["/usr/include", "/usr/src", "/usr/lib/python3", "/usr/share/perl5"]:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for fn in sorted(filenames):
                p = os.path.join(dirpath, fn)
                if not os.path.islink(p) and os.path.isfile(p):
                    yield p


def _write_source_tar(path, limit):
    """A tar of source files (headers first), stopping before it would pass limit bytes."""
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + f".part{os.getpid()}")
    room = limit - 64 * 1024  # leave space for the tar's end blocks
    total = 0
    used = []
    with tarfile.open(tmp, "w", format=tarfile.GNU_FORMAT) as tar:
        for p in _source_files():
            cost = 512 + (os.path.getsize(p) + 511) // 512 * 512
            if total + cost > room:
                break
            tar.add(p, recursive=False)
            used.append(p)
            total += cost
    os.replace(tmp, path)
    return used


CORPUS_KINDS = ["text", "binary", "source.tar"]

ABOUT = {
    "text": "English documentation of this machine (node API and change logs, then other docs)",
    "binary": "executables of this machine, largest first",
    "source.tar": "tar of C/C++ headers and other source files of this machine",
}


def build_corpus(size):
    """The three corpus files of `size` bytes at most, built once into the cache folder. Beside
    each, NAME.sources lists the files of the machine it was made from."""
    folder = CACHE / f"corpus-{size}"
    files = []
    for kind in CORPUS_KINDS:
        path = folder / kind
        if not path.exists():
            print(f"building {path} ...", flush=True)
            used = []
            if kind == "text":
                _atomic_write(path, _take(_text_chunks(), size, used))
            elif kind == "binary":
                _atomic_write(path, _take(_binary_chunks(), size, used))
            else:
                used = _write_source_tar(path, size)
            (folder / (kind + ".sources")).write_text("".join(u + "\n" for u in used))
        files.append(path)
    return files


def describe(path):
    """One line on what a corpus file holds, from its .sources list."""
    path = Path(path)
    kind = path.name
    about = ABOUT.get(kind, str(path))
    sources = path.with_name(kind + ".sources")
    if not sources.exists():
        return about
    used = sources.read_text().split("\n")[:-1]
    if not used:
        return about
    if kind == "binary":
        if len(used) == 1:
            return f"{about}: the start of {used[0]}"
        names = ", ".join(used[:3]) + (f" and {len(used) - 3} more" if len(used) > 3 else "")
        return f"{about}: {names}"
    if kind == "text":
        node = sum(1 for u in used if u.startswith("/usr/share/doc/nodejs/"))
        return f"{about}: {len(used)} files, {node} of them from /usr/share/doc/nodejs"
    roots = sorted({"/".join(u.split("/")[:3]) for u in used})
    return f"{about}: {len(used)} files from {', '.join(roots)}"


def cut_files(files, max_bytes):
    """Copies of the files cut to max_bytes (files already small enough are used as they are)."""
    out = []
    for f in files:
        f = Path(f)
        if max_bytes is None or f.stat().st_size <= max_bytes:
            out.append(f)
            continue
        dst = CACHE / f"cut-{max_bytes}" / f.name
        if not dst.exists() or dst.stat().st_size != max_bytes:
            with open(f, "rb") as fin:
                _atomic_write(dst, [fin.read(max_bytes)])
        out.append(dst)
    return out


def work_dir(tag):
    d = CACHE / f"work-{tag}-{os.getpid()}"
    shutil.rmtree(d, ignore_errors=True)
    d.mkdir(parents=True)
    return d


# ---------------------------------------------------------------------------------------------
# One measured round trip

@dataclasses.dataclass
class RoundTrip:
    tool: str
    kind: str
    file: str
    size: int
    compressed: int = 0
    c_cpu: float = 0.0
    d_cpu: float = 0.0
    c_rss: int = 0
    d_rss: int = 0
    ok: bool = False
    error: str = ""
    sha: str = ""

    def c_speed(self):
        return self.size / MB / max(self.c_cpu, 1e-6)

    def d_speed(self):
        return self.size / MB / max(self.d_cpu, 1e-6)

    def bpb(self):
        return 8.0 * self.compressed / self.size if self.size else 0.0


def round_trip(tool, src, work, name=None, keep_sha=False):
    """Compresses src with tool, restores it, checks the result with cmp."""
    src = Path(src)
    work = Path(work)
    work.mkdir(parents=True, exist_ok=True)
    packed, restored = work / "packed", work / "restored"
    for p in (packed, restored):
        if p.exists():
            p.unlink()
    (work / "log.txt").write_bytes(b"")
    r = RoundTrip(tool.name, tool.kind, name or src.name, src.stat().st_size)
    m = tool.compress(src, packed, work)
    r.c_cpu, r.c_rss = m.cpu, m.maxrss
    if m.returncode != 0 or not packed.exists():
        r.error = f"compress exit status {m.returncode}: {log_tail(work / 'log.txt', 3)}"
        return r
    r.compressed = packed.stat().st_size
    if keep_sha:
        r.sha = sha256_of(packed)
    m = tool.decompress(packed, restored, work)
    r.d_cpu, r.d_rss = m.cpu, m.maxrss
    if m.returncode != 0 or not restored.exists():
        r.error = f"decompress exit status {m.returncode}: {log_tail(work / 'log.txt', 3)}"
        return r
    if not same_bytes(src, restored):
        r.error = "restored file differs from the input"
        return r
    r.ok = True
    for p in (packed, restored):
        p.unlink()
    return r


def fmt_size(n):
    return f"{n:,}"
