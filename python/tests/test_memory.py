"""File objects stream without holding the file: a process that compresses and restores a file
through quern.open peaks within a few MiB of the program doing the same, the format's tables
being the same in both.

QUERN_MEMORY_MB sets the size of the file (32 by default); `QUERN_MEMORY_MB=100` measures the
100 MB case. The peaks are printed.
"""

import hashlib
import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from support import program, sample

SIZE = int(os.environ.get("QUERN_MEMORY_MB", "32")) << 20
BEYOND_TABLES = 64 << 20

# Compresses or restores through quern.open, 1 MiB per call, and checks what it reads back.
CHILD = """
import hashlib, sys, quern
mode, fmt, path = sys.argv[1:4]
if mode == "c":
    with open(path, "rb") as plain, quern.open(path + "." + fmt, "wb", format=fmt) as q:
        while piece := plain.read(1 << 20):
            q.write(piece)
else:
    h = hashlib.sha256()
    with quern.open(path + "." + fmt, "rb", format=fmt) as q:
        while piece := q.read(1 << 20):
            h.update(piece)
    print(h.hexdigest())
"""


class MemoryTest(unittest.TestCase):
    def test_streaming_holds_no_whole_file(self):
        with tempfile.TemporaryDirectory() as d:
            plain = Path(d) / "plain"
            h = hashlib.sha256()
            with open(plain, "wb") as f:
                for i in range(SIZE >> 20):
                    piece = sample(1 << 20, seed=i)
                    h.update(piece)
                    f.write(piece)
            digest = h.hexdigest()
            # tarvel codes as the data comes; melsgar, without the length, spools the data.
            for fmt in ("tarvel", "melsgar"):
                with self.subTest(format=fmt):
                    packed, restored = f"{plain}.{fmt}", Path(d) / "restored"
                    prog_c = run_measured([program(fmt), "c", str(plain), packed])
                    prog_d = run_measured([program(fmt), "d", packed, str(restored)])
                    restored.unlink()
                    py_c = run_measured([sys.executable, "-c", CHILD, "c", fmt, str(plain)])
                    py_d = run_measured([sys.executable, "-c", CHILD, "d", fmt, str(plain)])
                    self.assertEqual(py_d[1].strip(), digest)
                    print(f"\n{fmt}, {SIZE >> 20} MiB: peak KiB compress program {prog_c[0]} "
                          f"python {py_c[0]}, decompress program {prog_d[0]} python {py_d[0]}",
                          file=sys.stderr)
                    self.assertLess((py_c[0] - prog_c[0]) << 10, BEYOND_TABLES)
                    self.assertLess((py_d[0] - prog_d[0]) << 10, BEYOND_TABLES)


def run_measured(args: list[str]) -> tuple[int, str]:
    """Runs a command; its peak resident memory in KiB and its standard output.

    The peak is the process's VmHWM, read until it exits: ru_maxrss would not do, since a
    child's counts the parent's memory at the time of the fork.
    """
    with tempfile.TemporaryFile() as out:
        p = subprocess.Popen(args, stdout=out)
        status = Path(f"/proc/{p.pid}/status")
        peak = 0
        while p.poll() is None:
            try:
                for line in status.read_text().splitlines():
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
            except (OSError, ValueError):
                pass
            time.sleep(0.005)
        if p.returncode != 0:
            raise AssertionError(f"{args} failed with status {p.returncode}")
        out.seek(0)
        return peak, out.read().decode()


if __name__ == "__main__":
    unittest.main()
