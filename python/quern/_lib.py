"""The shared library, its declarations and its error codes mapped to exceptions.

The library is looked for, in this order, at the path in the environment variable
QUERN_LIBRARY (a build tree's libquern.so), next to this package (where the wheel and
``cmake --install`` put it), and through the system's loader.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from pathlib import Path
from typing import Optional

LIBRARY_VARIABLE = "QUERN_LIBRARY"

_PACKAGE_DIR = Path(__file__).resolve().parent


def _candidates() -> list[str]:
    explicit = os.environ.get(LIBRARY_VARIABLE)
    if explicit:
        # A path set on purpose is the only one tried: falling back silently to another
        # copy would test or run the wrong library.
        return [explicit]
    found = [str(p) for p in sorted(_PACKAGE_DIR.glob("libquern.so*"))]
    system = ctypes.util.find_library("quern")
    if system:
        found.append(system)
    found.append("libquern.so")
    return found


def _load() -> ctypes.CDLL:
    reasons = []
    for name in _candidates():
        try:
            return ctypes.CDLL(name)
        except OSError as e:
            reasons.append(f"{name}: {e}")
    raise ImportError(
        "quern: the shared library libquern.so was not found; set "
        f"{LIBRARY_VARIABLE} to its path, or install it next to the package ("
        + "; ".join(reasons) + ")")


lib = _load()

# ---- Types of quern.h --------------------------------------------------------------------

OK = 0
E_DAMAGED = 1
E_MEMORY = 2
E_READ = 3
E_WRITE = 4
E_ARGUMENT = 5
E_LIMIT = 6
E_CANCELLED = 7
E_INTERNAL = 8
E_SPACE = 9


class Status(ctypes.Structure):
    _fields_ = [
        ("code", ctypes.c_int),
        ("offset", ctypes.c_int64),
        ("trailing", ctypes.c_uint64),
        ("message", ctypes.c_char * 512),
    ]


class FormatInfo(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("model", ctypes.c_char_p),
        ("has_option", ctypes.c_int),
        ("option_min", ctypes.c_uint),
        ("option_max", ctypes.c_uint),
        ("option_default", ctypes.c_uint),
        ("needs_length", ctypes.c_int),
        ("reads_twice", ctypes.c_int),
    ]


class FrameInfo(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_char_p),
        ("option", ctypes.c_uint),
        ("original_size", ctypes.c_uint64),
        ("frame_size", ctypes.c_uint64),
        ("checksum", ctypes.c_uint64),
        ("block_size", ctypes.c_uint64),
        ("blocks", ctypes.c_uint32),
        ("intact", ctypes.c_int),
    ]


PROGRESS_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64)
READ_FN = ctypes.CFUNCTYPE(ctypes.c_ssize_t, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


class Options(ctypes.Structure):
    _fields_ = [
        ("has_option", ctypes.c_int),
        ("option", ctypes.c_uint),
        ("max_output", ctypes.c_uint64),
        ("progress", PROGRESS_FN),
        ("progress_ctx", ctypes.c_void_p),
    ]


_P = ctypes.POINTER
_size_p = _P(ctypes.c_size_t)
_void_pp = _P(ctypes.c_void_p)
_options_p = _P(Options)
_status_p = _P(Status)


def _declare(name: str, restype, *argtypes, required: bool = True) -> Optional[object]:
    try:
        fn = getattr(lib, name)
    except AttributeError:
        if required:
            raise ImportError(f"quern: the shared library has no function {name}") from None
        return None
    fn.restype = restype
    fn.argtypes = argtypes
    return fn


_err = ctypes.c_int
quern_version = _declare("quern_version", ctypes.c_char_p)
quern_format_count = _declare("quern_format_count", ctypes.c_size_t)
quern_format_at = _declare("quern_format_at", _P(FormatInfo), ctypes.c_size_t)
quern_compress_alloc = _declare(
    "quern_compress_alloc", _err, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t, _void_pp,
    _size_p, _options_p, _status_p)
quern_decompress_alloc = _declare(
    "quern_decompress_alloc", _err, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t,
    _void_pp, _size_p, _options_p, _status_p)
quern_free = _declare("quern_free", None, ctypes.c_void_p)
quern_compress_stream = _declare(
    "quern_compress_stream", _err, ctypes.c_char_p, READ_FN, ctypes.c_void_p, ctypes.c_int64,
    WRITE_FN, ctypes.c_void_p, _options_p, _status_p)
quern_decompress_stream = _declare(
    "quern_decompress_stream", _err, ctypes.c_char_p, READ_FN, ctypes.c_void_p, WRITE_FN,
    ctypes.c_void_p, _options_p, _status_p)
quern_compress_fd = _declare(
    "quern_compress_fd", _err, ctypes.c_char_p, ctypes.c_int, ctypes.c_int64, ctypes.c_int,
    _options_p, _status_p)

# The frame functions come with the command; a library without them still serves the fifteen
# formats, and format="frame" then raises an error saying so.
quern_frame_compress_stream = _declare(
    "quern_frame_compress_stream", _err, ctypes.c_char_p, READ_FN, ctypes.c_void_p, WRITE_FN,
    ctypes.c_void_p, _options_p, _status_p, required=False)
quern_frame_decompress_stream = _declare(
    "quern_frame_decompress_stream", _err, READ_FN, ctypes.c_void_p, WRITE_FN,
    ctypes.c_void_p, _options_p, _status_p, required=False)
quern_frame_compress_alloc = _declare(
    "quern_frame_compress_alloc", _err, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t,
    _void_pp, _size_p, _options_p, _status_p, required=False)
quern_frame_decompress_alloc = _declare(
    "quern_frame_decompress_alloc", _err, ctypes.c_void_p, ctypes.c_size_t, _void_pp, _size_p,
    _options_p, _status_p, required=False)
quern_frame_info_read = _declare(
    "quern_frame_info_read", _err, ctypes.c_void_p, ctypes.c_size_t, _P(FrameInfo), _status_p,
    required=False)

HAS_FRAME = all(fn is not None for fn in (
    quern_frame_compress_stream, quern_frame_decompress_stream, quern_frame_compress_alloc,
    quern_frame_decompress_alloc, quern_frame_info_read))

VERSION: str = quern_version().decode()
if VERSION.split(".")[0] != "1":
    raise ImportError(f"quern: the shared library is version {VERSION}; this package needs 1.x")
