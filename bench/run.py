#!/usr/bin/env python3
"""Times compressing and restoring real files with any of the suite's programs.

    bench/run.py PROGRAM... [--files F...] [--size BYTES] [--bin DIR] [--drunok-option N] [--build]

PROGRAM is one or more of the fifteen programs, or `all`. Without --files it uses three files of
this machine, built once into /tmp/compressor-bench/corpus-SIZE (SIZE 20,000,000 bytes by default):
`text` (English documentation), `binary` (the largest executables) and `source.tar` (a tar of
/usr/include). Every round trip is checked with cmp. The table gives the compressed size, bits per
byte, MB/s both ways from the child's user + system CPU time, and peak memory (maximum resident set).
Binaries are taken from --bin, else build-bench/, else build/; --build first builds them into
build-bench/. Exit status 1 if any round trip fails or a program is missing.
"""

import argparse
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description="Time round trips of the suite's programs.")
    ap.add_argument("programs", nargs="+", metavar="PROGRAM", help="program names, or all")
    ap.add_argument("--files", nargs="+", metavar="F", help="files to use instead of the corpus")
    ap.add_argument("--size", type=int, default=20_000_000,
                    help="size of each corpus file in bytes (default 20000000)")
    ap.add_argument("--bin", metavar="DIR", help="folder with the built programs")
    ap.add_argument("--drunok-option", type=int, default=0, choices=range(8), metavar="N",
                    help="memory option for drunok, 0 to 7 (default 0)")
    ap.add_argument("--build", action="store_true", help="build the programs into build-bench/ first")
    args = ap.parse_args()

    names = bl.PROGRAMS if args.programs == ["all"] else args.programs
    unknown = [n for n in names if n not in bl.PROGRAMS]
    if unknown:
        ap.error(f"unknown program(s): {', '.join(unknown)}; known: {', '.join(bl.PROGRAMS)}")
    notes = bl.build_programs(names) if args.build else []
    tools, missing = bl.our_tools(names, args.bin, args.drunok_option)
    notes += missing

    if args.files:
        files = [Path(f) for f in args.files]
        for f in files:
            if not f.is_file():
                ap.error(f"not a regular file: {f}")
    else:
        files = bl.build_corpus(args.size)

    work = bl.work_dir("run")
    rows, failed = [], False
    try:
        for f in files:
            for tool in tools:
                r = bl.round_trip(tool, f, work)
                rows.append(r)
                status = "ok" if r.ok else f"FAILED: {r.error}"
                print(f"{f.name}  {tool.name}  {r.size:,} -> {r.compressed:,}  {status}", flush=True)
                failed |= not r.ok
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print()
    header = ["file", "program", "size", "compressed", "bpb", "c MB/s", "d MB/s",
              "c MiB", "d MiB", "check"]
    table = [header]
    for r in rows:
        table.append([r.file, r.tool, f"{r.size:,}", f"{r.compressed:,}", f"{r.bpb():.3f}",
                      f"{r.c_speed():.2f}", f"{r.d_speed():.2f}" if r.d_cpu else "-",
                      f"{r.c_rss / 1024:.1f}", f"{r.d_rss / 1024:.1f}" if r.d_rss else "-",
                      "ok" if r.ok else "FAILED"])
    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    for i, row in enumerate(table):
        print("  ".join(c.ljust(w) if j < 2 else c.rjust(w) for j, (c, w) in
                        enumerate(zip(row, widths))))
        if i == 0:
            print("  ".join("-" * w for w in widths))
    for n in notes:
        print(f"note: {n}")
    return 1 if failed or missing else 0


if __name__ == "__main__":
    sys.exit(main())
