"""The acceptance line from installed trees: pip's, and cmake --install's.

Each runs in a clean environment, from a folder outside the source tree, without
QUERN_LIBRARY: the package must find the library that was installed with it.
"""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
ACCEPTANCE = ("import quern; print(quern.decompress(quern.compress(b'hello', 'melsgar'), "
              "'melsgar')); print(quern._lib.lib._name)")


def run_installed(site: Path, cwd: str) -> list[str]:
    env = {k: v for k, v in os.environ.items()
           if k not in ("QUERN_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(site)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    run = subprocess.run([sys.executable, "-c", ACCEPTANCE], cwd=cwd, env=env,
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        raise AssertionError(run.stderr)
    return run.stdout.splitlines()


class InstallTest(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("QUERN_LIBRARY"):
            self.skipTest("QUERN_LIBRARY is not set: no built library to install")
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def test_pip_install(self):
        try:
            import pip  # noqa: F401
        except ImportError:
            self.skipTest(f"{sys.executable} has no pip")
        site = Path(self.dir.name) / "site"
        # pip runs the build in the source folder: the library's path must not be relative.
        env = dict(os.environ, QUERN_LIBRARY=os.path.abspath(os.environ["QUERN_LIBRARY"]))
        run = subprocess.run(
            [sys.executable, "-m", "pip", "install", "--no-index", "--no-deps", "--quiet",
             "--disable-pip-version-check", "--no-cache-dir", "--target", str(site),
             str(SOURCE)], env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run_installed(site, self.dir.name)
        self.assertEqual(lines[0], "b'hello'")
        self.assertEqual(Path(lines[1]), site / "quern" / "libquern.so")

    def test_cmake_install(self):
        cmake, build = os.environ.get("QUERN_CMAKE"), os.environ.get("QUERN_BUILD")
        if not cmake or not build:
            self.skipTest("QUERN_CMAKE and QUERN_BUILD are not set")
        prefix = Path(self.dir.name) / "prefix"
        run = subprocess.run([cmake, "--install", build, "--prefix", str(prefix)],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        site = prefix / os.environ.get("QUERN_PYTHON_DIR", "lib/python3/site-packages")
        lines = run_installed(site, self.dir.name)
        self.assertEqual(lines[0], "b'hello'")
        self.assertEqual(Path(lines[1]), site / "quern" / "libquern.so")


if __name__ == "__main__":
    unittest.main()
