#!/usr/bin/env python3
"""The comparison report: the fifteen programs against the system's compressors on real files.

    bench/compare.py [--files F...] [--size BYTES] [--max-bytes N] [--programs NAME...]
                     [--out DIR] [--jobs 1|2] [--reuse] [--bin DIR] [--build] [--drunok-option N]

Without --files the corpus is three files of this machine built once into
/tmp/compressor-bench/corpus-SIZE (default 20,000,000 bytes each): `text` (English documentation),
`binary` (the largest executables) and `source.tar` (a tar of /usr/include). --max-bytes cuts every
file to its first N bytes (borvin runs at well under 1 MB/s). The peers are gzip -9, bzip2 -9, xz -9,
zstd -19, and bzip3, zpaq -m5 and 7zz with PPMd where installed (Debian packages bzip3, zpaq, 7zip),
each held to one thread; missing ones are skipped with a note. --programs keeps only the named
compressors (suite programs or peer commands, e.g. `--programs melskor xz`).

Every round trip is checked with cmp. One progress line per round trip. Writes into --out (default
bench/report/): report.md with a table per file (compressed size, bits per byte, compress and
decompress MB/s of user + system CPU time, peak memory), sorted by size; one SVG chart per file of
bits per byte against compress speed; results.json with the raw figures. --reuse keeps the results
already in results.json for the same file contents and the same compressor executable (by SHA-256),
and runs only the rest; results of compressors left out by --programs are kept as they stand.
"""

import argparse
import concurrent.futures
import dataclasses
import datetime
import json
import shutil
import sys
import threading
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402
import svgchart  # noqa: E402


# Compressors that run at well under 1 MB/s.
SLOW = {"borvin", "zpaq"}


def cpu_model():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def chart_name(file_label):
    return "".join(c if c.isalnum() or c in "-_" else "-" for c in file_label) + ".svg"


def main():
    ap = argparse.ArgumentParser(description="Compare the suite with the system's compressors.")
    ap.add_argument("--files", nargs="+", metavar="F", help="files to use instead of the corpus")
    ap.add_argument("--size", type=int, default=20_000_000,
                    help="size of each corpus file in bytes (default 20000000)")
    ap.add_argument("--max-bytes", type=int, metavar="N", help="cut every file to N bytes")
    ap.add_argument("--programs", nargs="+", metavar="NAME",
                    help="only these compressors (suite programs and/or peer commands)")
    ap.add_argument("--out", default=str(bl.REPO / "bench" / "report"),
                    help="output folder (default bench/report/)")
    ap.add_argument("--jobs", type=int, default=1, choices=(1, 2),
                    help="round trips run at once (at most 2: some programs take 1-2 GiB)")
    ap.add_argument("--reuse", action="store_true",
                    help="keep matching results from an earlier results.json")
    ap.add_argument("--bin", metavar="DIR", help="folder with the built programs")
    ap.add_argument("--build", action="store_true", help="build the programs into build-bench/ first")
    ap.add_argument("--drunok-option", type=int, default=0, choices=range(8), metavar="N",
                    help="memory option for drunok, 0 to 7 (default 0)")
    args = ap.parse_args()
    if args.max_bytes is not None and args.max_bytes < 1:
        ap.error("--max-bytes must be positive")

    peers, notes = bl.peer_tools()
    peer_names = [p.name for p in peers]
    wanted = set(args.programs) if args.programs else None
    if wanted:
        known = set(bl.PROGRAMS) | {"gzip", "bzip2", "xz", "zstd", "bzip3", "zpaq", "7zz"}
        unknown = sorted(wanted - known)
        if unknown:
            ap.error(f"unknown compressor(s): {', '.join(unknown)}")
        notes = [n for n in notes if n.split(" ")[0].rstrip(":") in wanted]
    ours_names = [n for n in bl.PROGRAMS if not wanted or n in wanted]
    if args.build:
        notes += bl.build_programs(ours_names)
    ours, missing = bl.our_tools(ours_names, args.bin, args.drunok_option)
    notes = missing + notes
    peers = [p for p in peers if not wanted or p.name in wanted]
    tools = ours + peers
    if not tools:
        sys.exit("compare: nothing to run")

    if args.files:
        sources = [Path(f) for f in args.files]
        for f in sources:
            if not f.is_file():
                ap.error(f"not a regular file: {f}")
        about = {f.name: str(f.resolve()) for f in sources}
    else:
        sources = bl.build_corpus(args.size)
        about = {f.name: bl.describe(f) for f in sources}
    files = bl.cut_files(sources, args.max_bytes)
    for src, f in zip(sources, files):
        if src != f:
            about[f.name] = f"{about.get(src.name, str(src))}; cut to its first {args.max_bytes:,} bytes"
    labels = []
    for f in files:
        label = f.name
        while label in labels:
            label += "'"
        labels.append(label)
    digests = {label: bl.sha256_of(f) for label, f in zip(labels, files)}

    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    results_path = out / "results.json"
    old = []
    if args.reuse and results_path.exists():
        stored = json.loads(results_path.read_text())
        old = stored.get("results", [])
        for r in old:
            r.setdefault("measured", stored.get("meta", {}).get("date", ""))

    identity = {tool.name: tool.identity() for tool in tools}

    def reusable(label, tool):
        for r in old:
            if (r.get("sha256") == digests[label] and r.get("tool") == tool.name
                    and r.get("label") == tool.label and r.get("ok")
                    and r.get("tool_sha256") == identity[tool.name]):
                return r
        return None

    tasks, results = [], []
    # Results of compressors not run this time are kept as they stand (same file contents).
    running = {tool.name for tool in tools}
    results += [r for r in old if r.get("tool") not in running
                and r.get("file") in digests and r.get("sha256") == digests[r["file"]]]
    for label, f in zip(labels, files):
        for tool in tools:
            r = reusable(label, tool)
            if r:
                results.append(r)
            else:
                tasks.append((label, f, tool))
    if results:
        print(f"reusing {len(results)} results from {results_path}")

    meta = {
        "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
        "cpu": cpu_model(),
        "files": {label: {"path": str(f), "size": f.stat().st_size, "sha256": digests[label],
                          "about": about.get(f.name, str(f))}
                  for label, f in zip(labels, files)},
        "notes": notes,
    }

    def save():
        # Written after every round trip, so that an interrupted run can go on with --reuse.
        results_path.write_text(json.dumps({"meta": meta, "results": results}, indent=1) + "\n")

    lock = threading.Lock()
    done = [0]
    scratch = bl.work_dir("compare")

    def one(task, slot):
        label, f, tool = task
        r = bl.round_trip(tool, f, scratch / f"slot{slot}", name=label)
        row = dataclasses.asdict(r)
        row.update(label=tool.label, sha256=digests[label], tool_sha256=identity[tool.name],
                   measured=datetime.datetime.now().strftime("%Y-%m-%d %H:%M"))
        with lock:
            done[0] += 1
            status = (f"{r.compressed:>11,} B  {r.bpb():6.3f} bpb  c {r.c_speed():7.2f} MB/s  "
                      f"d {r.d_speed():7.2f} MB/s  {max(r.c_rss, r.d_rss) / 1024:7.1f} MiB"
                      if r.ok else f"FAILED: {r.error}")
            print(f"[{done[0]:>3}/{len(tasks)}] {label:<11} {tool.label:<10} {status}", flush=True)
            results.append(row)
            save()

    # The slowest compressors go first so that the two lanes finish close together.
    tasks.sort(key=lambda t: t[2].name not in SLOW)
    queue = list(reversed(tasks))

    def lane(slot):
        while True:
            with lock:
                if not queue:
                    return
                task = queue.pop()
            one(task, slot)

    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            # Each lane has its own scratch folder and runs its round trips one after the other.
            for fut in [pool.submit(lane, k) for k in range(args.jobs)]:
                fut.result()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    save()
    write_report(out, meta, labels, results)
    for n in notes:
        print(f"note: {n}")
    failed = [r for r in results if not r["ok"]]
    print(f"wrote {out / 'report.md'} and {len(labels)} charts; "
          f"{len(results) - len(failed)} round trips ok, {len(failed)} failed")
    return 1 if failed else 0


def write_report(out, meta, labels, results):
    dates = sorted(r.get("measured", meta["date"]) for r in results) or [meta["date"]]
    when = dates[0] if dates[0] == dates[-1] else f"between {dates[0]} and {dates[-1]}"
    lines = ["# Compression comparison", "",
             f"Measured {when} on {meta['cpu']}. Speeds are MB/s (1 MB = 1,000,000 bytes) "
             "of the compressor's own user + system CPU time; peak memory is its largest resident "
             "set. Every round trip was checked with cmp. The system's compressors run with one "
             "thread; drunok with memory option 0 unless stated otherwise.", ""]
    for n in meta["notes"]:
        lines.append(f"- {n}")
    if meta["notes"]:
        lines.append("")
    for label in labels:
        info = meta["files"][label]
        rows = [r for r in results if r["file"] == label and r["sha256"] == info["sha256"]]
        good = sorted((r for r in rows if r["ok"]), key=lambda r: (r["compressed"], r["tool"]))
        about = info["about"][:1].upper() + info["about"][1:]
        lines += [f"## {label}: {info['size']:,} bytes", "", f"{about}.", "",
                  "| compressor | kind | compressed bytes | bits per byte | compress MB/s | "
                  "decompress MB/s | peak MiB compress / decompress |",
                  "|---|---|---:|---:|---:|---:|---:|"]
        for r in good:
            size = r["size"]
            bpb = 8.0 * r["compressed"] / size if size else 0.0
            c = size / bl.MB / max(r["c_cpu"], 1e-6)
            d = size / bl.MB / max(r["d_cpu"], 1e-6)
            name = f"**{r['label']}**" if r["kind"] == "ours" else r["label"]
            kind = "suite" if r["kind"] == "ours" else "system"
            lines.append(f"| {name} | {kind} | {r['compressed']:,} | {bpb:.3f} | {c:.2f} | "
                         f"{d:.2f} | {r['c_rss'] / 1024:.0f} / {r['d_rss'] / 1024:.0f} |")
        for r in rows:
            if not r["ok"]:
                lines.append("")
                lines.append(f"FAILED: {r['label']}: {r['error']}")
        svg = chart_name(label)
        lines += ["", f"![bits per byte against compress speed on {label}]({svg})", ""]
        points = [(r["label"], r["kind"], r["size"] / bl.MB / max(r["c_cpu"], 1e-6),
                   8.0 * r["compressed"] / r["size"]) for r in good if r["size"]]
        (out / svg).write_text(svgchart.chart(
            points, f"{label}: bits per byte against compress speed",
            f"{info['size']:,} bytes; measured {when}"))
    (out / "report.md").write_text("\n".join(lines))


if __name__ == "__main__":
    sys.exit(main())
