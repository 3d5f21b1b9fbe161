"""Four threads code at once, in memory and through file objects, and get the bytes that one
thread gets."""

import io
import threading
import unittest

import quern
from support import sample

JOBS = [("melsgar", 1), ("tarvel", 2), ("drunok", 3), ("melskor", 4)]


class ThreadsTest(unittest.TestCase):
    def test_four_threads_at_once(self):
        inputs = {name: sample(1 << 20, seed) for name, seed in JOBS}
        expected = {name: quern.compress(data, name) for name, data in inputs.items()}
        start = threading.Barrier(len(JOBS))
        failures = []

        def job(name):
            data = inputs[name]
            try:
                start.wait()
                for _ in range(2):
                    packed = quern.compress(data, name)
                    assert packed == expected[name], f"{name}: other bytes"
                    assert quern.decompress(packed, name) == data, f"{name}: other data"
                    out = io.BytesIO()
                    with quern.open(out, "wb", format=name, length=len(data)) as f:
                        f.write(data)
                    assert out.getvalue() == expected[name], f"{name}: other bytes from open"
                    with quern.open(io.BytesIO(packed), "rb", format=name) as f:
                        assert f.read() == data, f"{name}: other data from open"
            except BaseException as e:
                failures.append(e)

        threads = [threading.Thread(target=job, args=(name,)) for name, _ in JOBS]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        self.assertFalse(any(t.is_alive() for t in threads), "a thread hangs")
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main()
