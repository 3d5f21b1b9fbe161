"""What the tests share: generated inputs and the built programs.

QUERN_PROGRAMS names the folder of the built programs (CTest sets it with QUERN_LIBRARY);
tests that run a program skip without it.
"""

from __future__ import annotations

import os
import random
import subprocess
import tempfile
import unittest
from pathlib import Path
from typing import Optional

PROGRAMS = os.environ.get("QUERN_PROGRAMS")


def sample(size: int, seed: int = 1) -> bytes:
    """Deterministic data that reaches many contexts: lines of words, random bytes, a run of
    zeros and every byte value, repeated to the size asked for."""
    r = random.Random(seed)
    words = [bytes(r.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(r.randrange(1, 9)))
             for _ in range(300)]
    text = b" ".join(r.choice(words) + (b"\n" if r.random() < 0.1 else b"")
                     for _ in range(4000))
    block = text + r.randbytes(3000) + bytes(2000) + bytes(range(256)) * 4
    return (block * (size // len(block) + 1))[:size]


def program(name: str) -> str:
    if not PROGRAMS:
        raise unittest.SkipTest("QUERN_PROGRAMS is not set: no built programs to compare with")
    return str(Path(PROGRAMS) / name)


def program_compress(fmt: str, data: bytes, option: Optional[int] = None) -> bytes:
    """The stream that the format's program writes for data (drunok takes its option, 0 by
    default, on its command line)."""
    with tempfile.TemporaryDirectory() as d:
        src, dst = Path(d) / "in", Path(d) / "out"
        src.write_bytes(data)
        args = [program(fmt), "c"]
        if fmt == "drunok":
            args.append(str(0 if option is None else option))
        subprocess.run(args + [str(src), str(dst)], check=True, stdout=subprocess.DEVNULL)
        return dst.read_bytes()


def command_frame(data: bytes, inner: str, option: Optional[int] = None) -> bytes:
    """The frame that the quern command writes for data, compressed with format inner."""
    args = [program("quern"), "-q", "-c", "-F", inner]
    if option is not None:
        args += ["-O", str(option)]
    with tempfile.TemporaryDirectory() as d:
        src = Path(d) / "in"
        src.write_bytes(data)
        return subprocess.run(args + [str(src)], check=True, stdout=subprocess.PIPE).stdout
