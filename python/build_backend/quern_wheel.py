"""The package's build backend: writes its wheel and source archive with the standard library
alone, so that installing needs no download.

The wheel holds the package quern and, when one is given, the shared library next to it as
quern/libquern.so (the wheel is then tagged for this platform). The library is taken from the
config setting "library" (`pip install --config-settings library=PATH`), else from the
environment variable QUERN_LIBRARY, else from quern/libquern.so in the source tree. Without one
the wheel is pure Python, and the package finds the library through the system's loader or
QUERN_LIBRARY at run time.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import sys
import sysconfig
import tarfile
import zipfile
from pathlib import Path
from typing import Optional

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "quern"
LIBRARY_NAME = "libquern.so"


def _project() -> dict:
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    try:
        import tomllib
        return tomllib.loads(text)["project"]
    except ImportError:
        # Python 3.10: the [project] table has only plain strings.
        section = text.split("[project]", 1)[1].split("\n[", 1)[0]
        return {k: v for k, v in re.findall(r'^([\w-]+)\s*=\s*"([^"]*)"', section, re.M)}


def _version() -> str:
    text = (PACKAGE / "__init__.py").read_text(encoding="utf-8")
    return re.search(r'^__version__ = "([^"]+)"', text, re.M).group(1)


def _metadata() -> str:
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {_version()}",
        f"Summary: {project['description']}",
        f"Requires-Python: {project['requires-python']}",
        "Description-Content-Type: text/markdown",
        "",
        (ROOT / project["readme"]).read_text(encoding="utf-8"),
    ]
    return "\n".join(lines)


def _library(config_settings: Optional[dict]) -> Optional[Path]:
    given = (config_settings or {}).get("library") or os.environ.get("QUERN_LIBRARY")
    if given:
        path = Path(given)
        if not path.is_file():
            raise FileNotFoundError(f"quern: no shared library at {path}")
        return path.resolve()
    in_tree = PACKAGE / LIBRARY_NAME
    return in_tree if in_tree.is_file() else None


def _sources() -> list[Path]:
    return sorted(p for p in PACKAGE.iterdir()
                  if p.is_file() and (p.suffix == ".py" or p.name == "py.typed"))


def _dist_name() -> str:
    return f"{_project()['name']}-{_version()}"


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory: str, files: dict[str, bytes], pure: bool) -> str:
    tag = "py3-none-any" if pure else \
        "py3-none-" + re.sub(r"[-.]", "_", sysconfig.get_platform())
    dist = _dist_name()
    info = f"{dist}.dist-info"
    files = dict(files)
    files[f"{info}/METADATA"] = _metadata().encode()
    files[f"{info}/WHEEL"] = (
        "Wheel-Version: 1.0\nGenerator: quern_wheel\n"
        f"Root-Is-Purelib: {'true' if pure else 'false'}\nTag: {tag}\n").encode()
    record = [_record_line(name, data) for name, data in files.items()]
    record.append(f"{info}/RECORD,,")
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    name = f"{dist}-{tag}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / name, "w", zipfile.ZIP_DEFLATED) as z:
        for path, data in files.items():
            entry = zipfile.ZipInfo(path, date_time=(2020, 1, 1, 0, 0, 0))
            entry.external_attr = (0o755 if path.endswith(".so") else 0o644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, data)
    return name


# ---- The hooks of PEP 517 and PEP 660 -------------------------------------------------------

def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> list[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[dict] = None) -> list[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[dict] = None) -> list[str]:
    return []


def build_wheel(wheel_directory: str, config_settings: Optional[dict] = None,
                metadata_directory: Optional[str] = None) -> str:
    files = {f"quern/{p.name}": p.read_bytes() for p in _sources()}
    library = _library(config_settings)
    if library is None:
        print("quern: no shared library given (QUERN_LIBRARY or --config-settings library=...): "
              "the package will look for libquern.so through the system's loader",
              file=sys.stderr)
    else:
        files[f"quern/{LIBRARY_NAME}"] = library.read_bytes()
    return _write_wheel(wheel_directory, files, library is None)


def build_editable(wheel_directory: str, config_settings: Optional[dict] = None,
                   metadata_directory: Optional[str] = None) -> str:
    # The source folder on the path; the library comes from QUERN_LIBRARY or the loader.
    return _write_wheel(wheel_directory, {"quern.pth": f"{ROOT}\n".encode()}, True)


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    dist = _dist_name()
    name = f"{dist}.tar.gz"
    members = [ROOT / "pyproject.toml", ROOT / _project()["readme"],
               ROOT / "build_backend" / "quern_wheel.py", *_sources()]
    with tarfile.open(Path(sdist_directory) / name, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for path in members:
            tar.add(path, f"{dist}/{path.relative_to(ROOT)}")
        pkg_info = _metadata().encode()
        entry = tarfile.TarInfo(f"{dist}/PKG-INFO")
        entry.size = len(pkg_info)
        tar.addfile(entry, io.BytesIO(pkg_info))
    return name
