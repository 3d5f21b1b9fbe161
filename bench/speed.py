#!/usr/bin/env python3
"""The speed table: every program against bzip2 -9 on the two reference files.

    bench/speed.py [--programs P...] [--runs N] [--bin DIR] [--build] [--record]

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


def main():
    ap = argparse.ArgumentParser(description="Speed of every program as a multiple of bzip2 -9.")
    ap.add_argument("--programs", nargs="+", metavar="P", default=bl.PROGRAMS,
                    help="programs to run (default: all fifteen)")
    ap.add_argument("--runs", type=int, default=5, help="alternating runs per file (default 5)")
    ap.add_argument("--bin", metavar="DIR", help="folder with the built programs")
    ap.add_argument("--build", action="store_true", help="build the programs into build-bench/ first")
    ap.add_argument("--record", action="store_true",
                    help="write the compressed outputs' checksums to bench/checksums.txt")
    args = ap.parse_args()
    unknown = [n for n in args.programs if n not in bl.PROGRAMS]
    if unknown:
        ap.error(f"unknown program(s): {', '.join(unknown)}")
    if args.runs < 1:
        ap.error("--runs must be at least 1")
    if not shutil.which("bzip2"):
        sys.exit("speed: bzip2 is not installed")

    notes = bl.build_programs(args.programs) if args.build else []
    tools, missing = bl.our_tools(args.programs, args.bin, 0)
    notes += missing
    files = bl.speed_files()
    in_sha = {f.name: bl.sha256_of(f) for f in files}
    known = read_checksums()
    recorded = dict(known)
    problems = []
    unrecorded = []

    work = bl.work_dir("speed")
    results = {}  # (prog, file) -> dict of medians
    empty = {}
    try:
        empty_file = work / "empty"
        empty_file.write_bytes(b"")
        for tool in tools:
            for f in files:
                bz, comp, decomp, c_rss, d_rss, shas, size, ok = [], [], [], 0, 0, set(), 0, True
                for run in range(args.runs):
                    m = BZIP2.compress(f, work / "bz", work)
                    bz.append(m.cpu)
                    r = bl.round_trip(tool, f, work / "rt", keep_sha=True)
                    if not r.ok:
                        problems.append(f"{tool.name} on {f.name}: {r.error}")
                        ok = False
                        break
                    comp.append(r.c_cpu)
                    decomp.append(r.d_cpu)
                    c_rss, d_rss = max(c_rss, r.c_rss), max(d_rss, r.d_rss)
                    shas.add(r.sha)
                    size = r.compressed
                    print(f"{tool.name:9} {f.name:6} run {run + 1}/{args.runs}: bzip2 -9 "
                          f"{m.cpu:.3f} s, c {r.c_cpu:.3f} s, d {r.d_cpu:.3f} s", flush=True)
                if not ok:
                    continue
                if len(shas) > 1:
                    problems.append(f"{tool.name} on {f.name}: output differs between runs")
                sha = shas.pop()
                key = (tool.name, f.name)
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
                mb = f.stat().st_size / bl.MB
                results[(tool.name, f.name)] = {
                    "bz": mb / statistics.median(bz),
                    "c": mb / statistics.median(comp),
                    "d": mb / statistics.median(decomp),
                    "c_rss": c_rss, "d_rss": d_rss, "size": size,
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
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if args.record:
        write_checksums(recorded)
        print(f"recorded checksums of {', '.join(t.name for t in tools)} in {CHECKSUMS}")

    print_tables(tools, results, empty)
    if unrecorded:
        notes.append("no recorded checksum for " + ", ".join(unrecorded))
    for n in notes:
        print(f"note: {n}")
    for p in problems:
        print(f"PROBLEM: {p}")
    return 1 if problems or missing else 0


def fmt_multiple(v):
    # Three decimals for the slowest program, so that a miss does not round to its target.
    return f"{v:.3f}" if v < 0.1 else f"{v:.2f}"


def print_tables(tools, results, empty):
    print()
    print("Speed as a multiple of bzip2 -9's compress MB/s on the same file "
          "(target in brackets, ! = below target):")
    print()
    print("| program | text compress | text decompress | binary compress | binary decompress |")
    print("|---|---:|---:|---:|---:|")
    for tool in tools:
        cells = []
        for i, (file, way) in enumerate([("text", "c"), ("text", "d"),
                                         ("binary", "c"), ("binary", "d")]):
            res = results.get((tool.name, file))
            if res is None:
                cells.append("failed")
                continue
            multiple = res[way] / res["bz"]
            target = TARGETS[tool.name][i]
            mark = " !" if multiple < target else ""
            cells.append(f"{fmt_multiple(multiple)}{mark} ({fmt_multiple(target)})")
        print(f"| {tool.name} | " + " | ".join(cells) + " |")

    print()
    print("MB/s (median CPU time), compressed size and peak memory:")
    print()
    print("| program | text c MB/s | text d MB/s | binary c MB/s | binary d MB/s | "
          "bzip2 -9 c MB/s text / binary | text size | binary size | peak MiB c / d |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for tool in tools:
        t, b = results.get((tool.name, "text")), results.get((tool.name, "binary"))

        def val(res, key, fmt="{:.2f}"):
            return fmt.format(res[key]) if res else "-"

        peak_c = max((r["c_rss"] for r in (t, b) if r), default=0) / 1024
        peak_d = max((r["d_rss"] for r in (t, b) if r), default=0) / 1024
        print(f"| {tool.name} | {val(t, 'c')} | {val(t, 'd')} | {val(b, 'c')} | {val(b, 'd')} | "
              f"{val(t, 'bz')} / {val(b, 'bz')} | {val(t, 'size', '{:,}')} | "
              f"{val(b, 'size', '{:,}')} | {peak_c:.0f} / {peak_d:.0f} |")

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
