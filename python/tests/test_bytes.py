"""Every format writes its program's bytes, from memory and through a file object."""

import io
import unittest

import quern
from support import command_frame, program_compress, sample

DATA = sample(40_000)


class ProgramBytesTest(unittest.TestCase):
    def test_every_format_writes_the_programs_bytes(self):
        for f in quern.formats():
            with self.subTest(format=f.name):
                expected = program_compress(f.name, DATA)
                self.assertEqual(quern.compress(DATA, f.name), expected)
                self.assertEqual(quern.decompress(expected, f.name), DATA)

                # The file object, written in uneven pieces; the length-header formats once
                # with the length given and once spooled without it.
                lengths = [None, len(DATA)] if f.needs_length else [None]
                for length in lengths:
                    out = io.BytesIO()
                    with quern.open(out, "wb", format=f.name, length=length) as w:
                        for i in range(0, len(DATA), 7777):
                            w.write(DATA[i:i + 7777])
                    self.assertEqual(out.getvalue(), expected, f"length={length}")
                with quern.open(io.BytesIO(expected), "rb", format=f.name) as r:
                    self.assertEqual(r.read(), DATA)

    def test_option_reaches_the_stream(self):
        for option in (0, 3):
            with self.subTest(option=option):
                expected = program_compress("drunok", DATA, option)
                self.assertEqual(quern.compress(DATA, "drunok", option), expected)
                out = io.BytesIO()
                with quern.open(out, "wb", format="drunok", option=option) as w:
                    w.write(DATA)
                self.assertEqual(out.getvalue(), expected)
        self.assertNotEqual(quern.compress(DATA, "drunok", 0), quern.compress(DATA, "drunok", 3))

    def test_empty_input(self):
        for f in quern.formats():
            with self.subTest(format=f.name):
                packed = quern.compress(b"", f.name)
                self.assertEqual(packed, program_compress(f.name, b""))
                self.assertEqual(quern.decompress(packed, f.name), b"")

    def test_buffer_types(self):
        packed = quern.compress(DATA, "melskor")
        for data in (bytearray(DATA), memoryview(DATA), memoryview(bytearray(DATA))[0:],
                     memoryview(DATA).cast("H")):
            with self.subTest(type=type(data).__name__):
                self.assertEqual(quern.compress(data, "melskor"), packed)
        grown = bytearray(packed)
        self.assertEqual(quern.decompress(grown, "melskor"), DATA)
        grown += b"x"  # the buffer is released after the call
        with self.assertRaises(TypeError):
            quern.compress("text", "melskor")


@unittest.skipUnless(quern.has_frame(), "the library has no frame functions (quern_frame_*)")
class FrameBytesTest(unittest.TestCase):
    def test_frames_are_the_commands(self):
        cases = [(f.name, None) for f in quern.formats()] + [("drunok", 5)]
        for inner, option in cases:
            with self.subTest(inner=inner, option=option):
                expected = command_frame(DATA, inner, option)
                self.assertEqual(quern.compress(DATA, "frame", option, inner=inner), expected)
                out = io.BytesIO()
                with quern.open(out, "wb", format="frame", inner=inner, option=option) as w:
                    for i in range(0, len(DATA), 7777):
                        w.write(DATA[i:i + 7777])
                self.assertEqual(out.getvalue(), expected)
                self.assertEqual(quern.decompress(expected, "frame"), DATA)
                with quern.open(io.BytesIO(expected), "rb", format="frame") as r:
                    self.assertEqual(r.read(), DATA)
                info = quern.frame_info(expected)
                self.assertEqual((info.format, info.option, info.original_size, info.frame_size,
                                  info.intact), (inner, option or 0, len(DATA), len(expected),
                                                 True))
        # The default inner format is the command's.
        self.assertEqual(quern.compress(DATA, "frame"), command_frame(DATA, "melsgar"))


class FormatsTest(unittest.TestCase):
    def test_the_fifteen_with_their_options(self):
        table = {f.name: f for f in quern.formats()}
        self.assertEqual(list(table), [
            "tarvel", "tarvena", "tarvenu", "drunel", "drunok", "melskor", "melskorin",
            "melsdra", "druna", "drunis", "borvin", "melstane", "melsvio", "melsgar", "ondrel"])
        self.assertEqual(table["drunok"].option, range(0, 8))
        self.assertEqual(table["drunok"].option_default, 0)
        self.assertEqual([n for n, f in table.items() if f.option is not None], ["drunok"])
        self.assertEqual([n for n, f in table.items() if f.needs_length],
                         ["drunel", "drunok", "melstane", "melsvio", "melsgar"])
        self.assertTrue(all(f.model for f in table.values()))


if __name__ == "__main__":
    unittest.main()
