#!/usr/bin/env python3
"""Many cores for one file: quern's blocks and threads on a large input.

    bench/parallel.py [--formats F...] [--threads N...] [--size BYTES] [--block SIZE]
                      [--bin DIR] [--build] [--markdown]

The input is SIZE bytes (512,000,000 by default) of this machine's English documentation, as much
as there is up to half of SIZE, then its executables, largest first, to fill the rest; it is built
once into /tmp/compressor-bench/parallel-SIZE/mixed. For each format (melsgar, the fastest, and
druna, a slow context-mixing model, by default) it compresses the input once as one block
(`-B 0 -T 1`), the reference for the size, then compresses and restores it at each thread count
(1, 2, 4, 8 and 0 by default) with quern's default block size (or --block), and prints for each:
wall and CPU seconds, peak memory (the largest resident set of the process, from GNU time), the
compressed size, the speed-up of the wall time against -T 1 and the size against one block. Every
frame must be the same bytes at every thread count, and every round trip must give back the input
(cmp); exit status 1 if not.

The machine's load (uptime) is printed before and after: the speed-ups mean something only when
the cores are free.
"""

import argparse
import os
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402


def mixed_input(size):
    """Text up to half of size, then executables to fill it; built once."""
    path = bl.CACHE / f"parallel-{size}" / "mixed"
    if not path.exists():
        print(f"building {path} ...", flush=True)
        text = b"".join(bl._take(bl._text_chunks(), size // 2))
        binary = bl._take(bl._binary_chunks(), size - len(text))
        bl._atomic_write(path, [text, *binary])
        (path.parent / "about").write_text(f"{len(text)} bytes of text, then {size - len(text)} of executables\n")
    return path


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def available_mib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) // 1024
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--formats", nargs="+", default=["melsgar", "druna"])
    ap.add_argument("--threads", nargs="+", type=int, default=[1, 2, 4, 8, 0])
    ap.add_argument("--size", type=int, default=512_000_000)
    ap.add_argument("--block", help="quern -B SIZE (default: quern's own)")
    ap.add_argument("--bin", help="folder of the built quern")
    ap.add_argument("--build", action="store_true", help="build quern into build-bench/ first")
    ap.add_argument("--markdown", action="store_true", help="print the table in Markdown")
    args = ap.parse_args()

    quern = bl.built_program("quern", args.bin, args.build)
    src = mixed_input(args.size)
    about = (src.parent / "about").read_text().strip()
    work = bl.work_dir("parallel")
    block = ["-B", args.block] if args.block else []
    print(f"input: {src} ({args.size:,} bytes: {about})")
    print(f"machine: {os.cpu_count()} processors, {available_mib():,} MiB available; load before: {load()}")
    print(f"command: {quern} [-B 0] -T N -F FORMAT -c INPUT > FRAME; {quern} -d -T N -c FRAME > OUTPUT\n",
          flush=True)

    rows, failed = [], False
    for fmt in args.formats:
        ref = work / "one-block"
        m = bl.run_measured([str(quern), "-B", "0", "-T", "1", "-F", fmt, "-c", str(src)], stdout=ref)
        if m.returncode != 0:
            print(f"{fmt}: one block: exit status {m.returncode}")
            failed = True
            continue
        one = ref.stat().st_size
        ref.unlink()
        first = None
        base = None
        for t in args.threads:
            packed, restored = work / f"{fmt}.{t}.qrn", work / "restored"
            c = bl.run_measured([str(quern), *block, "-T", str(t), "-F", fmt, "-c", str(src)], stdout=packed)
            d = bl.run_measured([str(quern), "-d", "-T", str(t), "-c", str(packed)], stdout=restored)
            ok = c.returncode == 0 and d.returncode == 0 and bl.same_bytes(src, restored)
            size = packed.stat().st_size if packed.exists() else 0
            if first is None:
                first = packed
            elif not bl.same_bytes(first, packed):
                print(f"{fmt} -T {t}: the frame differs from the one of -T {args.threads[0]}")
                ok = False
            if packed != first:
                packed.unlink()
            restored.unlink(missing_ok=True)
            if base is None:
                base = (c.wall, d.wall)
            failed = failed or not ok
            rows.append((fmt, t, c, d, size, one, base, ok))
            print(f"  {fmt} -T {t}: {c.wall:.1f} s / {d.wall:.1f} s, load {load()}", file=sys.stderr, flush=True)
        if first is not None:
            first.unlink()

    head = ["format", "-T", "c wall s", "c CPU s", "c speed-up", "d wall s", "d CPU s", "d speed-up",
            "c peak MiB", "d peak MiB", "size", "vs one block", "round trip"]
    lines = []
    for fmt, t, c, d, size, one, base, ok in rows:
        lines.append([fmt, str(t), f"{c.wall:.1f}", f"{c.cpu:.1f}", f"{base[0] / c.wall:.2f}x",
                      f"{d.wall:.1f}", f"{d.cpu:.1f}", f"{base[1] / d.wall:.2f}x",
                      f"{c.maxrss // 1024:,}", f"{d.maxrss // 1024:,}", f"{size:,}",
                      f"{100.0 * (size / one - 1):+.2f}%", "ok" if ok else "FAILED"])
    print()
    if args.markdown:
        print("| " + " | ".join(head) + " |")
        print("|---|" + "--:|" * (len(head) - 2) + "---|")
        for line in lines:
            print("| " + " | ".join(line) + " |")
    else:
        widths = [max(len(h), *(len(line[i]) for line in lines)) if lines else len(h) for i, h in enumerate(head)]
        print("  ".join(h.rjust(w) for h, w in zip(head, widths)))
        for line in lines:
            print("  ".join(v.rjust(w) for v, w in zip(line, widths)))
    for fmt in args.formats:
        one = next((r[5] for r in rows if r[0] == fmt), None)
        if one:
            print(f"{fmt} as one block: {one:,} bytes")
    print(f"load after: {load()}")
    subprocess.run(["rm", "-rf", str(work)])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
