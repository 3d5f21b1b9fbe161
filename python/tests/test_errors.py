"""Damaged, cut and foreign input, the caller's failing files, bad arguments and too little
memory: each raises, and the interpreter goes on."""

import io
import random
import subprocess
import sys
import unittest
from unittest import mock

import quern
from quern import _core
from support import sample

DATA = sample(20_000, seed=3)
NAMES = [f.name for f in quern.formats()]


def flipped(packed: bytes, at: int) -> bytes:
    return packed[:at] + bytes([packed[at] ^ 0x10]) + packed[at + 1:]


class DamagedInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.packed = {name: quern.compress(DATA, name) for name in NAMES}

    def cases(self, name):
        packed = self.packed[name]
        foreign = self.packed[NAMES[(NAMES.index(name) + 5) % len(NAMES)]]
        return {
            "cut in half": packed[:len(packed) // 2],
            "cut by one": packed[:-1],
            "flipped at the start": flipped(packed, 0),
            "flipped in the middle": flipped(packed, len(packed) // 2),
            "another format's stream": foreign,
            "random bytes": sample(3000, seed=9)[-1000:],
        }

    def test_damaged_and_foreign_input_never_decodes_silently(self):
        # A format without a check of its own may decode damage to other bytes; it never gives
        # back the original, and never stops the process.
        for name in NAMES:
            for case, data in self.cases(name).items():
                with self.subTest(format=name, case=case):
                    try:
                        out = quern.decompress(data, name, max_output=1 << 22)
                    except quern.Error as e:
                        self.assertIsInstance(e, (quern.DamagedError, quern.LimitError))
                        self.assertTrue(e.message)
                    else:
                        self.assertNotEqual(out, DATA)
            # The same thread decodes a valid stream afterwards.
            self.assertEqual(quern.decompress(self.packed[name], name), DATA)

    def test_empty_input_is_damaged_in_every_format(self):
        for name in NAMES:
            with self.subTest(format=name):
                with self.assertRaises(quern.DamagedError):
                    quern.decompress(b"", name)
                with quern.open(io.BytesIO(b""), "rb", format=name) as f:
                    with self.assertRaises(quern.DamagedError):
                        f.read()

    def test_file_object_raises_what_the_library_reports(self):
        packed = self.packed["melsvio"]
        with quern.open(io.BytesIO(packed[:len(packed) // 2]), "rb", format="melsvio") as f:
            with self.assertRaises(quern.DamagedError) as caught:
                f.read()
            self.assertGreaterEqual(caught.exception.offset, -1)
            # The error stays: reading again raises it again.
            with self.assertRaises(quern.DamagedError):
                f.read(1)

    def test_endless_output_stops_at_the_bound(self):
        # 100 bytes of 0xFF decode without end in these formats.
        endless = b"\xff" * 100
        for name in ("tarvel", "melskor"):
            with self.subTest(format=name):
                with self.assertRaises(quern.LimitError):
                    quern.decompress(endless, name, max_output=1 << 20)
                with mock.patch.object(_core, "DEFAULT_MAX_OUTPUT", 1 << 20):
                    with self.assertRaises(quern.LimitError):
                        quern.decompress(endless, name)
                with quern.open(io.BytesIO(endless), "rb", format=name, max_output=1 << 20) as f:
                    self.assertEqual(len(f.read(1 << 20)), 1 << 20)
                    with self.assertRaises(quern.LimitError):
                        f.read(1)
        # The bound is on the output: a stream of exactly that many bytes decodes.
        self.assertEqual(quern.decompress(self.packed["tarvel"], "tarvel", max_output=len(DATA)),
                         DATA)
        with self.assertRaises(quern.LimitError):
            quern.decompress(self.packed["tarvel"], "tarvel", max_output=len(DATA) - 1)


@unittest.skipUnless(quern.has_frame(), "the library has no frame functions (quern_frame_*)")
class DamagedFrameTest(unittest.TestCase):
    def test_every_damage_is_caught(self):
        # Two frames, the second with a length-header format, so that cuts fall in both.
        frames = quern.compress(DATA, "frame", inner="tarvel") + \
            quern.compress(DATA[:5000], "frame", inner="melsvio")
        middle = len(frames) // 4
        cases = {
            "a bit flipped in the payload": flipped(frames, middle),
            "a bit flipped in the last byte": flipped(frames, len(frames) - 1),
            "a bit flipped in the header": flipped(frames, 4),
            "cut in the header": frames[:5],
            "cut in the first frame": frames[:middle],
            "cut by one": frames[:-1],
            "bytes appended": frames + b"\0\1\2",
            "a raw stream": quern.compress(DATA, "tarvel"),
            "empty": b"",
        }
        for case, data in cases.items():
            with self.subTest(case=case):
                with self.assertRaises(quern.DamagedError):
                    quern.decompress(data, "frame")
                with self.assertRaises(quern.DamagedError):
                    with quern.open(io.BytesIO(data), "rb", format="frame") as f:
                        f.read()
        self.assertEqual(quern.decompress(frames, "frame"), DATA + DATA[:5000])
        self.assertFalse(quern.frame_info(flipped(frames, middle)).intact)
        with self.assertRaises(quern.DamagedError):
            quern.frame_info(frames[:middle])


class Failing(io.RawIOBase):
    """A file whose reads or writes fail after some bytes."""

    def __init__(self, data: bytes = b"", after: int = 0) -> None:
        self._data = data
        self._after = after
        self._pos = 0

    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, b):
        if self._pos >= self._after:
            raise OSError(5, "the disk went away")
        n = min(len(b), self._after - self._pos)
        b[:n] = self._data[self._pos:self._pos + n]
        self._pos += n
        return n

    def write(self, b):
        if self._pos + len(b) > self._after:
            raise OSError(28, "no space left")
        self._pos += len(b)
        return len(b)


class CallerFileTest(unittest.TestCase):
    def test_read_error_of_the_callers_file_is_raised(self):
        packed = quern.compress(sample(3 << 20) + sample(1 << 20, seed=4), "melskor")
        f = quern.open(Failing(packed, len(packed) // 2), "rb", format="melskor")
        with self.assertRaises(OSError) as caught:
            while f.read(1 << 16):
                pass
        self.assertEqual(caught.exception.strerror, "the disk went away")
        f.close()

    def test_write_error_of_the_callers_file_is_raised_once(self):
        # Streamed, failing at a write or at the close; spooled; a reads-twice format.
        pieces = [random.Random(seed).randbytes(1 << 20) for seed in range(8)]
        for name, length, data in (("tarvel", None, pieces), ("tarvel", None, [DATA]),
                                   ("melsvio", None, pieces), ("drunok", None, pieces),
                                   ("melsvio", 8 << 20, pieces)):
            with self.subTest(format=name, length=length, pieces=len(data)):
                f = quern.open(Failing(after=1000), "wb", format=name, length=length)
                with self.assertRaises(OSError) as caught:
                    with f:
                        for piece in data:
                            f.write(piece)
                self.assertEqual(caught.exception.strerror, "no space left")
                self.assertIsNone(caught.exception.__context__)
                self.assertTrue(f.closed)


class ArgumentTest(unittest.TestCase):
    def test_bad_arguments(self):
        packed = quern.compress(b"abc", "tarvel")
        bad = {
            "unknown format": lambda: quern.compress(b"x", "zip"),
            "unknown format decoding": lambda: quern.decompress(packed, "zip"),
            "option of a format without one": lambda: quern.compress(b"x", "tarvel", 1),
            "option out of range": lambda: quern.compress(b"x", "drunok", 8),
            "option not an integer": lambda: quern.compress(b"x", "drunok", True),
            "inner for a raw format": lambda: quern.compress(b"x", "tarvel", inner="melskor"),
            "negative max_output": lambda: quern.decompress(packed, "tarvel", max_output=-1),
            "bad mode": lambda: quern.open(io.BytesIO(), "rw", format="tarvel"),
            "appending a raw stream": lambda: quern.open(io.BytesIO(), "ab", format="tarvel"),
            "text and binary": lambda: quern.open(io.BytesIO(), "rtb", format="tarvel"),
            "encoding in binary mode": lambda: quern.open(io.BytesIO(), "rb", format="tarvel",
                                                          encoding="utf-8"),
            "option when reading": lambda: quern.open(io.BytesIO(), "rb", format="drunok",
                                                      option=1),
            "max_output when writing": lambda: quern.open(io.BytesIO(), "wb", format="tarvel",
                                                          max_output=5),
            "negative length": lambda: quern.open(io.BytesIO(), "wb", format="melsgar",
                                                  length=-1),
            "open with an unknown format": lambda: quern.open(io.BytesIO(), "wb", format="x"),
        }
        for case, call in bad.items():
            with self.subTest(case=case):
                with self.assertRaises(quern.ArgumentError) as caught:
                    call()
                self.assertIsInstance(caught.exception, ValueError)
                self.assertTrue(str(caught.exception))

    def test_length_must_match_what_is_written(self):
        out = io.BytesIO()
        f = quern.open(out, "wb", format="melsgar", length=10)
        f.write(b"12345")
        with self.assertRaises(quern.ArgumentError):
            f.close()
        self.assertTrue(f.closed)
        with quern.open(io.BytesIO(), "wb", format="melsgar", length=4) as f:
            with self.assertRaises(quern.ArgumentError):
                f.write(b"12345")
            f.write(b"1234")

    def test_not_a_file(self):
        with self.assertRaises(TypeError):
            quern.open(42, "rb", format="tarvel")


class MemoryTest(unittest.TestCase):
    def test_a_table_that_cannot_be_had_raises_memory_error(self):
        # In a process whose address space cannot hold melskorin's gigabyte of tables.
        code = ("import resource, quern\n"
                "resource.setrlimit(resource.RLIMIT_AS, (600 << 20, 600 << 20))\n"
                "try:\n"
                "    quern.compress(b'abc', 'melskorin')\n"
                "except quern.OutOfMemoryError as e:\n"
                "    assert isinstance(e, MemoryError)\n"
                "    print('raised:', e)\n"
                "print(quern.decompress(quern.compress(b'abc', 'tarvel'), 'tarvel'))\n")
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertTrue(lines[0].startswith("raised: "), run.stdout)
        self.assertEqual(lines[1], "b'abc'")


if __name__ == "__main__":
    unittest.main()
