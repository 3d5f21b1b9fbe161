#!/usr/bin/env python3
"""The speed table: every program against bzip2 -9 on the two reference files.

    bench/speed.py [--programs P...] [--runs N] [--bin DIR] [--build] [--record]
                   [--pages normal|small|cold] [--compare DIR] [--small] [--no-large]

TEXT is the first 3,000,000 bytes of `cat /usr/share/doc/nodejs/api/*.md` (sorted order), BINARY the
first 3,000,000 bytes of /usr/bin/ctest; both are kept in /tmp/compressor-bench/speed. For each
program and file, N alternating runs (default 5) of `bzip2 -9 -k -c`, the program's compress and its
decompress are made; each cell of the table is the program's MB/s (median user + system CPU time)
divided by bzip2 -9's compress MB/s on the same file, measured in the same runs. A "!" marks a cell
below the program's target. drunok runs with memory option 0.

Every round trip is checked with cmp, and the compressed bytes are checked against
bench/checksums.txt (program, file, input SHA-256, compressed size and SHA-256); --record writes the
entries of the programs run instead. The last table gives CPU time and peak memory of compressing and
restoring an empty file (targets: under 10 ms and under 32 MiB).

--pages sets the memory condition of every timed child: normal (as the system gives it), small
(transparent huge pages off for the child, through prctl) or cold (before each timed child a helper
process touches and frees up to 2 GiB, as after other large jobs on a busy machine). Each cell gives
the median and the worst of the runs. --compare DIR times a second build (the code before a change)
in the same alternating runs and prints the A/B ratios. --small adds the small-input table: 1 KB,
20 KB and 200 KB of the text, drunok at options 0, 3, 5 and 7, CPU time and peak memory.

Exit status 1 if a round trip fails, a program's output changed, or a program is missing.
"""

import argparse
import shutil
import statistics
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402

CHECKSUMS = Path(__file__).resolve().parent / "checksums.txt"

# Targets as multiples of bzip2 -9's compress MB/s:
# text compress, text decompress, binary compress, binary decompress.
TARGETS = {
    "tarvel": (1.06, 0.80, 0.82, 0.66),
    "tarvena": (0.41, 0.40, 0.31, 0.37),
    "tarvenu": (0.45, 0.41, 0.27, 0.26),
    "drunel": (0.84, 0.60, 0.42, 0.49),
    "drunok": (1.99, 1.14, 1.23, 0.69),
    "melskor": (1.34, 1.40, 0.93, 0.91),
    "melskorin": (0.47, 0.38, 0.36, 0.35),
    "melsdra": (1.07, 1.22, 0.86, 0.97),
    "druna": (0.50, 0.53, 0.40, 0.42),
    "drunis": (0.44, 0.50, 0.43, 0.29),
    "borvin": (0.02, 0.03, 0.03, 0.03),
    "melstane": (0.92, 0.91, 0.73, 0.76),
    "melsvio": (1.10, 1.15, 0.93, 0.96),
    "melsgar": (0.97, 1.03, 0.88, 0.88),
    "ondrel": (1.63, 1.60, 1.07, 1.00),
}

EMPTY_MS, EMPTY_MIB = 10.0, 32.0

BZIP2 = bl.StreamPeer("bzip2", "bzip2 -9", ["bzip2", "-9", "-k", "-c"], ["bzip2", "-d", "-c"])


def read_checksums():
    entries = {}
    if CHECKSUMS.exists():
        for line in CHECKSUMS.read_text().splitlines():
            if line.strip() and not line.startswith("#"):
                prog, file, in_sha, size, sha = line.split()
                entries[(prog, file)] = (in_sha, int(size), sha)
    return entries


def write_checksums(entries):
    lines = ["# Compressed outputs of the speed files: program, file, input SHA-256,",
             "# compressed size, compressed SHA-256. Written by bench/speed.py --record."]
    order = {n: i for i, n in enumerate(bl.PROGRAMS)}
    for (prog, file), (in_sha, size, sha) in sorted(
            entries.items(), key=lambda kv: (order.get(kv[0][0], 99), kv[0][0], kv[0][1])):
        lines.append(f"{prog} {file} {in_sha} {size} {sha}")
    CHECKSUMS.write_text("\n".join(lines) + "\n")


def cell_times(runs):
    """Median and worst (largest) of a list of CPU times."""
    return statistics.median(runs), max(runs)


def main():
    ap = argparse.ArgumentParser(description="Speed of every program as a multiple of bzip2 -9.")
    ap.add_argument("--programs", nargs="+", metavar="P", default=bl.PROGRAMS,
                    help="programs to run (default: all fifteen)")
    ap.add_argument("--runs", type=int, default=5, help="alternating runs per file (default 5)")
    ap.add_argument("--bin", metavar="DIR", help="folder with the built programs")
    ap.add_argument("--build", action="store_true", help="build the programs into build-bench/ first")
    ap.add_argument("--record", action="store_true",
                    help="write the compressed outputs' checksums to bench/checksums.txt")
    ap.add_argument("--pages", choices=bl.PAGES_CONDITIONS, default="normal",
                    help="memory condition of the timed runs (default normal)")
    ap.add_argument("--compare", metavar="DIR",
                    help="also time the programs built in DIR (the code before a change), "
                         "alternating with --bin's in the same runs")
    ap.add_argument("--small", action="store_true",
                    help="add the small-input table: 1 KB, 20 KB and 200 KB of the text, "
                         "drunok at options 0, 3, 5 and 7")
    ap.add_argument("--no-large", action="store_true", help="skip the 3 MB table")
    args = ap.parse_args()
    unknown = [n for n in args.programs if n not in bl.PROGRAMS]
    if unknown:
        ap.error(f"unknown program(s): {', '.join(unknown)}")
    if args.runs < 1:
        ap.error("--runs must be at least 1")
    if not shutil.which("bzip2"):
        sys.exit("speed: bzip2 is not installed")
    bl.PAGES = args.pages

    notes = bl.build_programs(args.programs) if args.build else []
    tools, missing = bl.our_tools(args.programs, args.bin, 0)
    notes += missing
    sides = [("", tools)]
    if args.compare:
        before, missing_before = bl.our_tools(args.programs, args.compare, 0)
        if missing_before:
            sys.exit("speed: not built in --compare: " + "; ".join(missing_before))
        sides.append(("before", before))
    files = bl.speed_files()
    in_sha = {f.name: bl.sha256_of(f) for f in files}
    known = read_checksums()
    recorded = dict(known)
    problems = []
    unrecorded = []

    work = bl.work_dir("speed")
    results = {}  # (side, prog, file) -> dict of medians and worsts
    empty = {}
    small = {}
    try:
        empty_file = work / "empty"
        empty_file.write_bytes(b"")
        for t, tool in enumerate(tools):
            pair = [(side, group[t]) for side, group in sides]
            for f in ([] if args.no_large else files):
                bz = []
                runs = {side: {"c": [], "d": [], "c_rss": 0, "d_rss": 0, "shas": set(), "size": 0}
                        for side, _ in pair}
                failed = set()
                for run in range(args.runs):
                    m = BZIP2.compress(f, work / "bz", work)
                    bz.append(m.cpu)
                    line = [f"{tool.name:9} {f.name:6} run {run + 1}/{args.runs}: bzip2 -9 {m.cpu:.3f} s"]
                    for side, one in pair:
                        if side in failed:
                            continue
                        r = bl.round_trip(one, f, work / "rt", keep_sha=True)
                        if not r.ok:
                            problems.append(f"{side or 'this'} {tool.name} on {f.name}: {r.error}")
                            failed.add(side)
                            continue
                        got = runs[side]
                        got["c"].append(r.c_cpu)
                        got["d"].append(r.d_cpu)
                        got["c_rss"], got["d_rss"] = max(got["c_rss"], r.c_rss), max(got["d_rss"], r.d_rss)
                        got["shas"].add(r.sha)
                        got["size"] = r.compressed
                        line.append(f"{side + ' ' if side else ''}c {r.c_cpu:.3f} s, d {r.d_cpu:.3f} s")
                    print(", ".join(line), flush=True)
                mb = f.stat().st_size / bl.MB
                for side, _ in pair:
                    got = runs[side]
                    if side in failed:
                        continue
                    if len(got["shas"]) > 1:
                        problems.append(f"{tool.name} on {f.name}: output differs between runs")
                    sha = got["shas"].pop()
                    size = got["size"]
                    key = (tool.name, f.name)
                    if side == "":
                        if args.record:
                            recorded[key] = (in_sha[f.name], size, sha)
                        elif key not in known:
                            unrecorded.append(f"{tool.name} on {f.name}")
                        elif known[key][0] != in_sha[f.name]:
                            notes.append(f"{tool.name} on {f.name}: input file differs from the one "
                                         "recorded, output not compared")
                        elif known[key][1:] != (size, sha):
                            problems.append(f"{tool.name} on {f.name}: compressed output CHANGED "
                                            f"({size:,} bytes, recorded {known[key][1]:,})")
                    bz_med = statistics.median(bz)
                    results[(side, tool.name, f.name)] = {
                        "bz": mb / bz_med,
                        "c": mb / statistics.median(got["c"]), "c_worst": mb / max(got["c"]),
                        "d": mb / statistics.median(got["d"]), "d_worst": mb / max(got["d"]),
                        "c_rss": got["c_rss"], "d_rss": got["d_rss"], "size": size,
                    }
            # Empty input: both directions, median CPU time, largest peak memory.
            ce, de, crss, drss = [], [], 0, 0
            for _ in range(args.runs):
                r = bl.round_trip(tool, empty_file, work / "rt")
                if not r.ok:
                    problems.append(f"{tool.name} on an empty file: {r.error}")
                    break
                ce.append(r.c_cpu)
                de.append(r.d_cpu)
                crss, drss = max(crss, r.c_rss), max(drss, r.d_rss)
            else:
                empty[tool.name] = (statistics.median(ce) * 1000, crss / 1024,
                                    statistics.median(de) * 1000, drss / 1024)
            if args.small:
                measure_small(pair, files, work, args.runs, small, problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if args.record:
        write_checksums(recorded)
        print(f"recorded checksums of {', '.join(t.name for t in tools)} in {CHECKSUMS}")

    print(f"\nMemory condition: {args.pages} ({PAGES_NOTE[args.pages]})")
    for side, group in sides:
        if not args.no_large:
            print_tables(side, group, results, empty if side == "" else {})
    if args.compare and not args.no_large:
        print_ab(tools, results)
    if args.small:
        print_small(sides, small)
    if unrecorded:
        notes.append("no recorded checksum for " + ", ".join(unrecorded))
    for n in notes:
        print(f"note: {n}")
    for p in problems:
        print(f"PROBLEM: {p}")
    return 1 if problems or missing else 0


PAGES_NOTE = {
    "normal": "as the system gives memory",
    "small": "transparent huge pages off for each timed child, through prctl",
    "cold": "before each timed child a helper touches and frees up to 2 GiB in huge pages",
}

SMALL_SIZES = (1_000, 20_000, 200_000)
SMALL_DRUNOK = (0, 3, 5, 7)


def measure_small(pair, files, work, runs, small, problems):
    """The small-input table's cells of one program: CPU time (median, worst) and peak memory of
    both directions on the first 1 KB, 20 KB and 200 KB of the text."""
    text = next(f for f in files if f.name == "text").read_bytes()
    name = pair[0][1].name
    options = SMALL_DRUNOK if name == "drunok" else (None,)
    for option in options:
        row = name if option is None else f"{name} -{option}"
        for size in SMALL_SIZES:
            src = work / f"small-{size}"
            src.write_bytes(text[:size])
            got = {side: ([], [], 0, 0) for side, _ in pair}
            for _ in range(runs):
                for side, tool in pair:
                    one = tool if option is None else bl.OurProgram(tool.name, tool.exe, option)
                    r = bl.round_trip(one, src, work / "rt")
                    if not r.ok:
                        problems.append(f"{side or 'this'} {row} on {size} bytes: {r.error}")
                        continue
                    c, d, crss, drss = got[side]
                    c.append(r.c_cpu)
                    d.append(r.d_cpu)
                    got[side] = (c, d, max(crss, r.c_rss), max(drss, r.d_rss))
            for side, (c, d, crss, drss) in got.items():
                if c:
                    small[(side, row, size)] = (*cell_times(c), *cell_times(d), crss / 1024, drss / 1024)


def print_small(sides, small):
    rows = []
    for (side, row, size) in small:
        if (side, row) not in rows:
            rows.append((side, row))
    print()
    print("Small inputs (first bytes of the text): CPU ms median / worst, peak MiB; compress | "
          "decompress:")
    print()
    head = " | ".join(f"{s // 1000} KB c ms | {s // 1000} KB d ms | {s // 1000} KB MiB c / d"
                      for s in SMALL_SIZES)
    print(f"| program | {head} |")
    print("|---|" + "---:|" * (3 * len(SMALL_SIZES)))
    for side, row in rows:
        cells = []
        for size in SMALL_SIZES:
            v = small.get((side, row, size))
            if v is None:
                cells += ["failed", "", ""]
                continue
            cm, cw, dm, dw, cr, dr = v
            cells += [f"{cm * 1000:.1f} / {cw * 1000:.1f}", f"{dm * 1000:.1f} / {dw * 1000:.1f}",
                      f"{cr:.0f} / {dr:.0f}"]
        label = f"{row} ({side})" if side else row
        print(f"| {label} | " + " | ".join(cells) + " |")


def print_ab(tools, results):
    print()
    print("A/B: this code's MB/s against the code before (--compare), median of the same "
          "alternating runs; ratio above 1 = faster now:")
    print()
    print("| program | text c | text d | binary c | binary d |")
    print("|---|---:|---:|---:|---:|")
    for tool in tools:
        cells = []
        for file, way in [("text", "c"), ("text", "d"), ("binary", "c"), ("binary", "d")]:
            now, before = results.get(("", tool.name, file)), results.get(("before", tool.name, file))
            cells.append(f"{now[way] / before[way]:.3f}" if now and before else "-")
        print(f"| {tool.name} | " + " | ".join(cells) + " |")


def fmt_multiple(v):
    # Three decimals for the slowest program, so that a miss does not round to its target.
    return f"{v:.3f}" if v < 0.1 else f"{v:.2f}"


def print_tables(side, tools, results, empty):
    print()
    print(f"Speed{' of the code before' if side else ''} as a multiple of bzip2 -9's compress MB/s "
          "on the same file, median / worst run (target in brackets, ! = median below target, "
          "!! = worst below target):")
    print()
    print("| program | text compress | text decompress | binary compress | binary decompress |")
    print("|---|---:|---:|---:|---:|")
    for tool in tools:
        cells = []
        for i, (file, way) in enumerate([("text", "c"), ("text", "d"),
                                         ("binary", "c"), ("binary", "d")]):
            res = results.get((side, tool.name, file))
            if res is None:
                cells.append("failed")
                continue
            multiple = res[way] / res["bz"]
            worst = res[way + "_worst"] / res["bz"]
            target = TARGETS[tool.name][i]
            mark = " !" if multiple < target else (" !!" if worst < target else "")
            cells.append(f"{fmt_multiple(multiple)} / {fmt_multiple(worst)}{mark} "
                         f"({fmt_multiple(target)})")
        print(f"| {tool.name} | " + " | ".join(cells) + " |")

    print()
    print("MB/s (median CPU time), compressed size and peak memory:")
    print()
    print("| program | text c MB/s | text d MB/s | binary c MB/s | binary d MB/s | "
          "bzip2 -9 c MB/s text / binary | text size | binary size | peak MiB c / d |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for tool in tools:
        t, b = results.get((side, tool.name, "text")), results.get((side, tool.name, "binary"))

        def val(res, key, fmt="{:.2f}"):
            return fmt.format(res[key]) if res else "-"

        peak_c = max((r["c_rss"] for r in (t, b) if r), default=0) / 1024
        peak_d = max((r["d_rss"] for r in (t, b) if r), default=0) / 1024
        print(f"| {tool.name} | {val(t, 'c')} | {val(t, 'd')} | {val(b, 'c')} | {val(b, 'd')} | "
              f"{val(t, 'bz')} / {val(b, 'bz')} | {val(t, 'size', '{:,}')} | "
              f"{val(b, 'size', '{:,}')} | {peak_c:.0f} / {peak_d:.0f} |")

    if not empty:
        return
    print()
    print(f"Empty input (targets: under {EMPTY_MS:.0f} ms CPU and under {EMPTY_MIB:.0f} MiB; "
          "! = over):")
    print()
    print("| program | compress ms | compress MiB | decompress ms | decompress MiB |")
    print("|---|---:|---:|---:|---:|")
    for tool in tools:
        if tool.name not in empty:
            print(f"| {tool.name} | failed | | | |")
            continue
        cms, cmib, dms, dmib = empty[tool.name]

        def mark(v, limit):
            return " !" if v >= limit else ""

        print(f"| {tool.name} | {cms:.1f}{mark(cms, EMPTY_MS)} | {cmib:.1f}{mark(cmib, EMPTY_MIB)} "
              f"| {dms:.1f}{mark(dms, EMPTY_MS)} | {dmib:.1f}{mark(dmib, EMPTY_MIB)} |")


if __name__ == "__main__":
    sys.exit(main())
