"""The table of formats, the arguments of a call, and coding from memory to memory."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Optional, Union

from . import _lib
from ._errors import ArgumentError, TrailingDataError, from_status

# What compress, decompress and the file objects accept as data.
Buffer = Union[bytes, bytearray, memoryview]

FRAME = "frame"
# The bound on decoded bytes when the caller gives none, for the fifteen formats: a foreign
# stream can decode without end in the formats without a length header (100 bytes of 0xFF do
# in tarvel and melskor), and a length header can claim up to 2 GiB. A frame states its size
# and checks it, so it has no bound by default.
DEFAULT_MAX_OUTPUT = 1 << 30


@dataclass(frozen=True)
class Format:
    """One of the fifteen formats.

    ``option`` is the range of the format's option (drunok's memory option, ``range(0, 8)``),
    or None for a format without one; ``option_default`` the value used when none is given.
    ``needs_length``: the stream starts with the input's length, so compressing a stream needs
    it up front. ``reads_twice``: compressing reads the input twice.
    """

    name: str
    model: str
    option: Optional[range]
    option_default: Optional[int]
    needs_length: bool
    reads_twice: bool


def _read_formats() -> dict[str, Format]:
    table = {}
    for i in range(_lib.quern_format_count()):
        info = _lib.quern_format_at(i).contents
        option = range(info.option_min, info.option_max + 1) if info.has_option else None
        f = Format(info.name.decode(), info.model.decode(), option,
                   info.option_default if info.has_option else None, bool(info.needs_length),
                   bool(info.reads_twice))
        table[f.name] = f
    return table


FORMATS: dict[str, Format] = _read_formats()


def find_format(name: object) -> Format:
    """The format of that name; ArgumentError for any other name."""
    if not isinstance(name, str) or name not in FORMATS:
        known = ", ".join(FORMATS)
        raise ArgumentError(f"unknown format {name!r} (the formats: {known}, or {FRAME!r})")
    return FORMATS[name]


def check_option(fmt: Format, option: Optional[int]) -> None:
    if option is None:
        return
    if fmt.option is None:
        raise ArgumentError(f"{fmt.name} takes no option")
    if isinstance(option, bool) or not isinstance(option, int) or option not in fmt.option:
        raise ArgumentError(f"{fmt.name}'s option must be an integer from {fmt.option.start} "
                            f"to {fmt.option.stop - 1}, not {option!r}")


def check_max_output(max_output: Optional[int], frame: bool) -> int:
    """The library's max_output for the caller's: 0 for no bound."""
    if max_output is None:
        return 0 if frame else DEFAULT_MAX_OUTPUT
    if isinstance(max_output, bool) or not isinstance(max_output, int) or max_output < 0:
        raise ArgumentError(f"max_output must be a byte count or None, not {max_output!r}")
    return max_output


def make_options(option: Optional[int] = None, max_output: int = 0,
                 progress: Optional[object] = None) -> _lib.Options:
    opts = _lib.Options()
    if option is not None:
        opts.has_option = 1
        opts.option = option
    opts.max_output = max_output
    if progress is not None:
        opts.progress = progress
    return opts


def require_frame() -> None:
    if not _lib.HAS_FRAME:
        raise ArgumentError("format 'frame' needs a library with the frame functions; "
                            f"this one ({_lib.VERSION}) has none")


def frame_inner(inner: Optional[str], option: Optional[int]) -> Optional[bytes]:
    """The name to give the library for a frame's inner format: None for its default, which
    takes no option."""
    require_frame()
    if inner is None:
        if option is not None:
            raise ArgumentError("an option for a frame needs inner= naming a format that "
                                "takes one")
        return None
    fmt = find_format(inner)
    check_option(fmt, option)
    return fmt.name.encode()


class _Source:
    """A pointer to a bytes-like object for the length of a call, without copying it where
    the object allows."""

    def __init__(self, data: Buffer) -> None:
        if isinstance(data, bytes):
            self.pointer, self.size, self._keep = data, len(data), None
            return
        try:
            view = memoryview(data)
        except TypeError:
            raise TypeError(f"a bytes-like object is required, not {type(data).__name__!r}")
        if not view.c_contiguous:
            view = memoryview(view.tobytes())
        view = view.cast("B")
        if view.readonly:
            copy = view.tobytes()
            self.pointer, self.size, self._keep = copy, len(copy), None
        else:
            array = (ctypes.c_char * view.nbytes).from_buffer(view)
            self.pointer, self.size, self._keep = array, view.nbytes, view

    def release(self) -> None:
        # Lets a bytearray grow again once the call is over.
        self.pointer = None
        if self._keep is not None:
            self._keep.release()
            self._keep = None


def _take(pointer: ctypes.c_void_p, size: ctypes.c_size_t) -> bytes:
    try:
        return ctypes.string_at(pointer, size.value) if size.value else b""
    finally:
        _lib.quern_free(pointer)


def _run_alloc(call, data: Buffer, decoding: bool) -> bytes:
    source = _Source(data)
    out = ctypes.c_void_p()
    size = ctypes.c_size_t()
    status = _lib.Status()
    try:
        code = call(source.pointer, source.size, ctypes.byref(out), ctypes.byref(size),
                    ctypes.byref(status))
    finally:
        source.release()
    if code != _lib.OK:
        if out:
            _lib.quern_free(out)
        raise from_status(code, status)
    result = _take(out, size)
    if decoding and status.trailing:
        raise TrailingDataError(
            f"{status.trailing} bytes after the end of the stream were not decoded",
            status.trailing, result)
    return result


def compress(data: Buffer, format: str, option: Optional[int] = None, *,
             inner: Optional[str] = None) -> bytes:
    """Compresses ``data`` into the stream of ``format``, byte for byte what the format's
    program writes.

    ``option`` is the format's option (drunok's memory option 0..7); None for its default.
    With ``format="frame"`` the data goes into the quern command's frame, with the original
    size and checksums, around the stream of the format ``inner`` (the command's default,
    melsgar, when None), which ``option`` then concerns.
    """
    if format == FRAME:
        name = frame_inner(inner, option)
        opts = make_options(option)
        return _run_alloc(lambda src, n, out, size, status: _lib.quern_frame_compress_alloc(
            name, src, n, out, size, ctypes.byref(opts), status), data, False)
    fmt = find_format(format)
    if inner is not None:
        raise ArgumentError("inner= is for format='frame'")
    check_option(fmt, option)
    opts = make_options(option)
    name = fmt.name.encode()
    return _run_alloc(lambda src, n, out, size, status: _lib.quern_compress_alloc(
        name, src, n, out, size, ctypes.byref(opts), status), data, False)


def decompress(data: Buffer, format: str, *, max_output: Optional[int] = None) -> bytes:
    """Restores what :func:`compress` compressed with the same ``format`` (for "frame", the
    inner format comes from the frame, and concatenated frames give the concatenation).

    Raises DamagedError for a damaged, cut or foreign stream where the format can tell, and
    TrailingDataError (a DamagedError) when bytes follow a complete stream. A foreign stream
    can decode to an endless output in formats without a length header: ``max_output`` bounds
    the result (LimitError past it). None gives DEFAULT_MAX_OUTPUT (1 GiB) for the fifteen
    formats and no bound for a frame; 0 is no bound.
    """
    limit = check_max_output(max_output, format == FRAME)
    opts = make_options(None, limit)
    if format == FRAME:
        require_frame()
        return _run_alloc(lambda src, n, out, size, status: _lib.quern_frame_decompress_alloc(
            src, n, out, size, ctypes.byref(opts), status), data, True)
    name = find_format(format).name.encode()
    return _run_alloc(lambda src, n, out, size, status: _lib.quern_decompress_alloc(
        name, src, n, out, size, ctypes.byref(opts), status), data, True)


@dataclass(frozen=True)
class FrameInfo:
    """What a frame says of itself: the inner format and its option, the original size, the
    whole frame's size, the recorded XXH3-64 of the original data, the original bytes per
    block (0 for one block) and the number of blocks. ``intact`` is True when every check that
    needs no decoding holds."""

    format: str
    option: int
    original_size: int
    frame_size: int
    checksum: int
    block_size: int
    blocks: int
    intact: bool


def frame_info(data: Buffer) -> FrameInfo:
    """Reads the frame at the start of ``data`` without decoding it. ``data`` holds the whole
    frame (its sizes and checksums are at its end); bytes after it are not looked at. A frame
    that cannot be read to its end raises DamagedError; one that fails a check has
    ``intact`` False."""
    require_frame()
    source = _Source(data)
    info = _lib.FrameInfo()
    status = _lib.Status()
    try:
        code = _lib.quern_frame_info_read(source.pointer, source.size, ctypes.byref(info),
                                          ctypes.byref(status))
    finally:
        source.release()
    if code != _lib.OK:
        raise from_status(code, status)
    return FrameInfo(info.format.decode(), info.option, info.original_size, info.frame_size,
                     info.checksum, info.block_size, info.blocks, bool(info.intact))


