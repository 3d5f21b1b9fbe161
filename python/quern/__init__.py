"""The fifteen compressors of the quern suite, and its frame, over the shared library.

In the shape of the standard library's bz2 and lzma modules::

    import quern
    packed = quern.compress(b"hello", "melsgar")
    assert quern.decompress(packed, "melsgar") == b"hello"

    with quern.open("notes.txt.qrn", "wb", format="frame") as f:
        f.write(b"...")

Every format writes the bytes of its own program; ``format="frame"`` is the quern command's
self-describing frame (inner format, original size, checksum). :func:`formats` lists the
fifteen formats with their options. Errors raise :class:`Error` or one of its subclasses:
:class:`DamagedError`, :class:`TrailingDataError`, :class:`OutOfMemoryError`,
:class:`ArgumentError` and :class:`LimitError`.

The library codes without holding the GIL, so threads compress and decompress in parallel. It
is found through the environment variable QUERN_LIBRARY, then next to this package, then
through the system's loader.
"""

from __future__ import annotations

from . import _lib
from ._core import (DEFAULT_MAX_OUTPUT, FORMATS, Format, FrameInfo, compress, decompress,
                    frame_info)
from ._errors import (ArgumentError, DamagedError, Error, LimitError, OutOfMemoryError,
                      TrailingDataError)
from ._file import QuernFile, open

__version__ = "1.0.0"

__all__ = [
    "ArgumentError", "DamagedError", "DEFAULT_MAX_OUTPUT", "Error",
    "Format", "FrameInfo", "LimitError", "OutOfMemoryError", "QuernFile", "TrailingDataError",
    "compress", "decompress", "formats", "frame_info", "has_frame", "library_version", "open",
]


def formats() -> list[Format]:
    """The fifteen formats, in the library's order, with their options."""
    return list(FORMATS.values())


def library_version() -> str:
    """The shared library's version, "MAJOR.MINOR.PATCH"."""
    return _lib.VERSION


def has_frame() -> bool:
    """Whether the shared library has the frame functions that format="frame" needs."""
    return _lib.HAS_FRAME
