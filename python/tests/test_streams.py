"""File objects: streams larger than every buffer, both ways, through each way of reading."""

import io
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

import quern
from quern import _file
from support import sample

# Larger than the chunks of the channel, their number, and the library's buffers together.
BIG = sample(3 * _file.CHUNK * _file.CHANNEL_CHUNKS // 2 + 12345, seed=2)


class Trickle(io.RawIOBase):
    """A file that gives at most a few bytes per read, as a pipe may."""

    def __init__(self, data: bytes, most: int) -> None:
        self._data = memoryview(data)
        self._most = most

    def readable(self) -> bool:
        return True

    def readinto(self, b) -> int:
        n = min(len(b), self._most, len(self._data))
        b[:n] = self._data[:n]
        self._data = self._data[n:]
        return n


class StreamTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.packed = {f: quern.compress(BIG, f) for f in ("tarvel", "melsvio", "melsgar")}

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = Path(self.dir.name) / "file"

    def tearDown(self):
        self.dir.cleanup()

    def write_pieces(self, f, data, sizes=(1, 1000, _file.CHUNK + 1, 3, 2 * _file.CHUNK)):
        pos, i = 0, 0
        while pos < len(data):
            n = sizes[i % len(sizes)]
            self.assertEqual(f.write(data[pos:pos + n]), len(data[pos:pos + n]))
            pos += n
            i += 1
        self.assertEqual(f.tell(), len(data))

    def test_write_by_path_every_way(self):
        # tarvel codes as the data comes, melsvio too once it has the length, and melsgar
        # without one keeps the data in a temporary file until closed.
        for fmt, length in (("tarvel", None), ("melsvio", len(BIG)), ("melsgar", None)):
            with self.subTest(format=fmt):
                with quern.open(self.path, "wb", format=fmt, length=length) as f:
                    self.write_pieces(f, BIG)
                self.assertEqual(self.path.read_bytes(), self.packed[fmt])

    def test_read_every_way(self):
        packed = self.packed["tarvel"]
        self.path.write_bytes(packed)
        ways = {
            "read(n)": lambda f: b"".join(iter(lambda: f.read(65537), b"")),
            "read()": lambda f: f.read(),
            "read1": lambda f: b"".join(iter(lambda: f.read1(100_000), b"")),
            "lines": lambda f: b"".join(f),
            "readlines": lambda f: b"".join(f.readlines()),
            "readinto": self.read_into,
        }
        for name, read in ways.items():
            with self.subTest(way=name):
                with quern.open(self.path, "rb", format="tarvel") as f:
                    self.assertEqual(read(f), BIG)
                    self.assertEqual(f.read(), b"")
                    self.assertEqual(f.tell(), len(BIG))
        with self.subTest(way="BufferedReader"):
            with io.BufferedReader(quern.open(self.path, "rb", format="tarvel"), 4096) as b:
                self.assertEqual(b.read(5), BIG[:5])
                self.assertEqual(b.read(), BIG[5:])
        with self.subTest(way="a file object giving 7 bytes a read"):
            with quern.open(Trickle(packed, 7), "rb", format="tarvel") as f:
                self.assertEqual(f.read(), BIG)

    @staticmethod
    def read_into(f):
        out = bytearray()
        buf = bytearray(99_991)
        while n := f.readinto(buf):
            out += buf[:n]
        return bytes(out)

    def test_peek_and_lines(self):
        data = b"first line\nsecond\n\nlast without end"
        with quern.open(io.BytesIO(quern.compress(data, "melskor")), "rb", format="melskor") as f:
            self.assertTrue(f.peek(1).startswith(b"f"))
            self.assertEqual(f.readline(), b"first line\n")
            self.assertEqual(list(f), [b"second\n", b"\n", b"last without end"])

    def test_text_mode(self):
        text = "zwölf Boxkämpfer\njagen Viktor\n" * 1000
        with quern.open(self.path, "wt", format="ondrel", encoding="utf-8") as f:
            f.write(text)
        self.assertEqual(quern.decompress(self.path.read_bytes(), "ondrel"), text.encode())
        with quern.open(self.path, "rt", format="ondrel", encoding="utf-8") as f:
            self.assertEqual(f.readline(), "zwölf Boxkämpfer\n")
            self.assertEqual(f.read(), text[len("zwölf Boxkämpfer\n"):])

    def test_caller_file_object_stays_open(self):
        out = io.BytesIO()
        with quern.open(out, "wb", format="melsgar", length=len(BIG)) as f:
            f.write(BIG)
        self.assertFalse(out.closed)
        out.seek(0)
        with quern.open(out, "rb", format="melsgar") as f:
            self.assertEqual(f.read(), BIG)
        self.assertFalse(out.closed)

    def test_early_close_stops_the_coding_thread(self):
        self.path.write_bytes(self.packed["melsvio"])
        before = threading.active_count()
        for _ in range(3):
            f = quern.open(self.path, "rb", format="melsvio")
            self.assertEqual(f.read(10), BIG[:10])
            f.close()
            self.assertTrue(f.closed)
            with self.assertRaises(ValueError):
                f.read(1)
        # Dropped without closing: the file object goes, and its thread with it.
        f = quern.open(self.path, "rb", format="melsvio")
        f.read(10)
        del f
        deadline = time.monotonic() + 10
        while threading.active_count() > before and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(threading.active_count(), before)

    def test_files_left_open_at_exit(self):
        # The interpreter ends with a file being written and one being read, both open: the
        # first is finished, the second cancelled, and the process exits cleanly.
        self.path.write_bytes(self.packed["tarvel"])
        written = Path(self.dir.name) / "written"
        code = ("import quern, sys\n"
                f"r = quern.open({str(self.path)!r}, 'rb', format='tarvel')\n"
                "r.read(10)\n"
                f"w = quern.open({str(written)!r}, 'wb', format='melskor')\n"
                "w.write(b'left open' * 100000)\n")
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=60)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(quern.decompress(written.read_bytes(), "melskor"),
                         b"left open" * 100000)

    def test_modes_and_properties(self):
        with quern.open(self.path, "w", format="tarvel") as f:
            self.assertEqual((f.readable(), f.writable(), f.seekable()), (False, True, False))
            self.assertEqual(f.mode, "wb")
            self.assertEqual(f.name, str(self.path))
            self.assertEqual(os.fstat(f.fileno()).st_ino, self.path.stat().st_ino)
            f.write(b"abc")
        with self.assertRaises(FileExistsError):
            quern.open(self.path, "x", format="tarvel")
        with quern.open(self.path, "r", format="tarvel") as f:
            self.assertEqual((f.readable(), f.writable()), (True, False))
            with self.assertRaises(io.UnsupportedOperation):
                f.write(b"x")
            self.assertEqual(f.read(), b"abc")


@unittest.skipUnless(quern.has_frame(), "the library has no frame functions (quern_frame_*)")
class FrameStreamTest(unittest.TestCase):
    def test_frame_streams_and_appends(self):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "f.qrn"
            with quern.open(path, "wb", format="frame", inner="tarvel") as f:
                f.write(BIG)
            packed = path.read_bytes()
            self.assertEqual(quern.frame_info(packed).format, "tarvel")
            self.assertEqual(quern.frame_info(packed).original_size, len(BIG))
            self.assertEqual(quern.decompress(packed, "frame"), BIG)
            with quern.open(path, "ab", format="frame", inner="melskor") as f:
                f.write(b"more")
            with quern.open(path, "rb", format="frame") as f:
                self.assertEqual(f.read(), BIG + b"more")


if __name__ == "__main__":
    unittest.main()
