#!/usr/bin/env python3
"""How often `quern --identify` names a wrong format: its false-match rate on foreign files.

    bench/identify.py [--bin DIR] [--build] [--sizes N...]

The inputs are pieces of this machine's files (the speed table's text and binary, at several
offsets) and data made here: files of the repository joined, seeded random bytes and a seeded
word text, each at every size of --sizes (default 1,000, 30,000 and 1,000,000 bytes). Each input
is compressed into the bare stream of every format (`quern --raw`); then `quern --identify -v`
runs all fifteen decoders over every stream and every input. A stream has fourteen foreign
decoders and an input fifteen; a decoder that reads a foreign file to a clean end is a false
match. The script prints, for each decoder, the foreign files it was given and how many it
passed, then the totals: the rate per trial, the share of files that got at least one wrong
name, whether the right format was always named, and how often a wrong name came first (a
larger decoded size than the right one's).
"""

import argparse
import collections
import random
import re
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib as bl  # noqa: E402


def repository_bytes(limit):
    files = subprocess.run(["git", "-C", str(bl.REPO), "ls-files"], capture_output=True, text=True,
                           check=True).stdout.split()
    out = bytearray()
    for f in sorted(files):
        p = bl.REPO / f
        if p.is_file():
            out += p.read_bytes()
        if len(out) >= limit:
            break
    return bytes(out[:limit])


def word_text(n, seed):
    rng = random.Random(seed)
    words = ["the", "of", "stream", "block", "model", "count", "file", "data", "and", "frame", "coder",
             "table", "bits", "to", "in", "a", "is", "for", "each", "byte", "order", "context"]
    out = []
    size = 0
    while size < n:
        w = rng.choice(words) + (".\n" if rng.random() < 0.08 else " ")
        out.append(w)
        size += len(w)
    return "".join(out).encode()[:n]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", help="folder of the built quern")
    ap.add_argument("--build", action="store_true", help="build quern into build-bench/ first")
    ap.add_argument("--sizes", nargs="+", type=int, default=[1000, 30000, 1_000_000])
    args = ap.parse_args()
    quern = bl.built_program("quern", args.bin, args.build)

    text, binary = (p.read_bytes() for p in bl.speed_files())
    repo = repository_bytes(max(args.sizes) * 2)
    inputs = {}
    for n in args.sizes:
        for k, at in enumerate([0, len(text) // 3, 2 * len(text) // 3]):
            inputs[f"text{k}-{n}"] = text[at:at + n]
            inputs[f"binary{k}-{n}"] = binary[at:at + n]
        inputs[f"repository-{n}"] = repo[:n]
        inputs[f"random-{n}"] = random.Random(n).randbytes(n)
        inputs[f"words-{n}"] = word_text(n, n)

    work = bl.work_dir("identify")
    files = []
    for name, data in inputs.items():
        (work / name).write_bytes(data)
        files.append(name)
        for f in bl.PROGRAMS:
            subprocess.run([str(quern), "--raw", "-F", f, "-q", "-o", str(work / f"{name}.{f}"), str(work / name)],
                           check=True)
            files.append(f"{name}.{f}")
    print(f"{len(inputs)} inputs, {len(files) - len(inputs)} bare streams; quern --identify -v on each ...",
          flush=True)

    verdicts = collections.defaultdict(dict)  # file -> format -> (clean, decoded)
    line = re.compile(r"^(\S+): (\w+): (.*)$")
    for i in range(0, len(files), 40):
        batch = files[i:i + 40]
        r = subprocess.run([str(quern), "--identify", "-v", *batch], cwd=work, capture_output=True, text=True)
        for text_line in r.stderr.splitlines():
            m = line.match(text_line)
            if not m or m.group(2) not in bl.PROGRAMS:
                continue
            file, fmt, verdict = m.groups()
            clean = verdict.startswith("a clean end")
            size = int(re.search(r"(\d+) bytes", verdict).group(1)) if clean else 0
            verdicts[file][fmt] = (clean, size)

    tried = collections.Counter()
    passed = collections.Counter()
    files_wrong = 0
    missed = []
    first_wrong = []
    for file in files:
        own = file.rsplit(".", 1)[1] if "." in file else None
        v = verdicts.get(file, {})
        if len(v) != len(bl.PROGRAMS):
            sys.exit(f"{file}: no verdict from every decoder")
        wrong = [f for f, (clean, _) in v.items() if clean and f != own]
        for f in v:
            if f != own:
                tried[f] += 1
                passed[f] += f in wrong
        files_wrong += bool(wrong)
        if own is not None:
            if not v[own][0]:
                missed.append(file)
            elif any(v[f][1] > v[own][1] for f in wrong):
                first_wrong.append(file)

    print(f"\n{'decoder':10} {'foreign files':>13} {'passed':>7} {'rate':>7}")
    for f in bl.PROGRAMS:
        print(f"{f:10} {tried[f]:13} {passed[f]:7} {100.0 * passed[f] / tried[f]:6.2f}%")
    total, wrong = sum(tried.values()), sum(passed.values())
    streams = len(files) - len(inputs)
    print(f"\nall: {wrong} false matches in {total} trials ({100.0 * wrong / total:.2f}%); "
          f"{files_wrong} of {len(files)} files ({100.0 * files_wrong / len(files):.1f}%) got a wrong name")
    print(f"right format named for {streams - len(missed)} of {streams} streams"
          + (f"; missed: {', '.join(missed)}" if missed else ""))
    print(f"a wrong name listed before the right one: {len(first_wrong)} of {streams} streams"
          + (f" ({', '.join(first_wrong)})" if first_wrong else ""))
    subprocess.run(["rm", "-rf", str(work)])
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
