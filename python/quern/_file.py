"""File objects over the library's streaming calls.

The library's streaming calls run to their end, pulling input through a read callback and
pushing output through a write callback. A file object turns that around: the call runs in a
thread of its own, and a bounded channel of chunks passes data between that thread and the
caller's. The channel holds at most a few chunks, so neither side ever holds a whole file;
ctypes releases the GIL while the library codes, so the caller's thread runs meanwhile.
Closing a file object early cancels the call: the callbacks then fail, and the call returns.
"""

from __future__ import annotations

import atexit
import builtins
import collections
import ctypes
import io
import os
import tempfile
import threading
import weakref
from typing import IO, Any, Callable, Optional, Union

from . import _lib
from ._core import (FRAME, Buffer, check_max_output, check_option, find_format, frame_inner,
                    make_options, require_frame)
from ._errors import ArgumentError, Error, TrailingDataError, from_status

# Bytes per chunk through the channel, and chunks it holds at most: with the library's own
# buffers of 1 MiB, a file object holds a few MiB besides the format's tables.
CHUNK = 1 << 20
CHANNEL_CHUNKS = 4

PathOrFile = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]


class _Channel:
    """A bounded queue of byte chunks from one thread to another.

    The producer ends it after its last chunk; the consumer cancels it when it stops taking
    chunks, which makes every put fail from then on.
    """

    def __init__(self, limit: int) -> None:
        self._cond = threading.Condition()
        self._items: collections.deque[bytes] = collections.deque()
        self._limit = limit
        self._ended = False
        self.cancelled = False

    def put(self, chunk: bytes) -> bool:
        with self._cond:
            while len(self._items) >= self._limit and not self.cancelled:
                self._cond.wait()
            if self.cancelled:
                return False
            self._items.append(chunk)
            self._cond.notify_all()
            return True

    def get(self) -> Optional[bytes]:
        """The next chunk, or None once the producer has ended or the channel is cancelled."""
        with self._cond:
            while not self._items and not self._ended and not self.cancelled:
                self._cond.wait()
            if not self._items:
                return None
            chunk = self._items.popleft()
            self._cond.notify_all()
            return chunk

    def end(self) -> None:
        with self._cond:
            self._ended = True
            self._cond.notify_all()

    def cancel(self) -> None:
        with self._cond:
            self.cancelled = True
            self._items.clear()
            self._cond.notify_all()


def _read_into(fp: Any, buf: int, n: int) -> int:
    """Fills n bytes at buf from fp, fewer only at its end."""
    view = memoryview((ctypes.c_char * n).from_address(buf)).cast("B")
    readinto = getattr(fp, "readinto", None)
    got = 0
    while got < n:
        if readinto is not None:
            k = readinto(view[got:])
        else:
            piece = fp.read(n - got)
            k = len(piece) if piece else 0
            view[got:got + k] = piece
        if not k:
            break
        got += k
    return got


def _write_all(fp: Any, data: bytes) -> int:
    """Writes all of data to fp (a raw file may take less at a time); 0 for the library."""
    view = memoryview(data)
    while view:
        k = fp.write(view)
        if k is None or k >= len(view):
            break
        view = view[k:]
    return 0


class _Run:
    """One streaming call of the library in a thread of its own.

    ``call(read, write, options, status)`` makes the call with the callbacks given. The callbacks
    catch everything: an exception in one is kept, the callback fails, and the exception is
    raised to the caller when the run ends.
    """

    def __init__(self, call: Callable[..., int], read: Callable[[int, int], int],
                 write: Callable[[int, int], int], options: _lib.Options,
                 channel: _Channel) -> None:
        self._call = call
        self._read = read
        self._write = write
        self._options = options
        self.channel = channel
        self.exception: Optional[BaseException] = None
        self.error: Optional[BaseException] = None
        self._thread: Optional[threading.Thread] = None

    def _guarded(self, fn: Callable[[int, int], int]) -> Callable[[Any, int, int], int]:
        def callback(ctx: Any, buf: int, n: int) -> int:
            try:
                return fn(buf, n)
            except BaseException as e:
                self.exception = e
                return -1
        return callback

    def _on_progress(self, ctx: Any, done: int, total: int) -> int:
        return 1 if self.channel.cancelled else 0

    def run(self) -> None:
        """Makes the call in this thread; its outcome goes to ``error``."""
        read = _lib.READ_FN(self._guarded(self._read))
        write = _lib.WRITE_FN(self._guarded(self._write))
        self._options.progress = _lib.PROGRESS_FN(self._on_progress)
        status = _lib.Status()
        try:
            code = self._call(read, write, ctypes.byref(self._options), ctypes.byref(status))
            self.error = self._outcome(code, status)
        except BaseException as e:
            self.error = e

    def _outcome(self, code: int, status: _lib.Status) -> Optional[BaseException]:
        if code == _lib.OK:
            if status.trailing:
                return TrailingDataError(
                    f"{status.trailing} bytes after the end of the stream were not decoded",
                    status.trailing)
            return None
        if self.channel.cancelled and code in (_lib.E_CANCELLED, _lib.E_READ, _lib.E_WRITE):
            return None
        if self.exception is not None and code in (_lib.E_READ, _lib.E_WRITE):
            return self.exception
        return from_status(code, status)

    def start(self, after: Callable[[], None]) -> None:
        def body() -> None:
            try:
                self.run()
            finally:
                after()
        self._thread = threading.Thread(target=body, name="quern", daemon=True)
        self._thread.start()

    def join(self) -> None:
        if self._thread is not None:
            self._thread.join()


def _check_error(run: _Run) -> None:
    if run.error is not None:
        raise run.error


class _Decoding(io.RawIOBase):
    """The decoded bytes of a compressed file object, read in chunks from the coding thread."""

    def __init__(self, fp: Any, format: str, max_output: int) -> None:
        super().__init__()
        self._fp = fp
        self._chunk = memoryview(b"")
        self._pos = 0
        self._at_end = False
        channel = _Channel(CHANNEL_CHUNKS)
        options = make_options(None, max_output)
        if format == FRAME:
            def call(read, write, opts, status):
                return _lib.quern_frame_decompress_stream(read, None, write, None, opts, status)
        else:
            name = format.encode()

            def call(read, write, opts, status):
                return _lib.quern_decompress_stream(name, read, None, write, None, opts, status)
        self._run = _Run(call, lambda buf, n: _read_into(fp, buf, n), self._emit, options,
                         channel)
        self._run.start(channel.end)

    def _emit(self, buf: int, n: int) -> int:
        return 0 if self._run.channel.put(ctypes.string_at(buf, n)) else -1

    def readable(self) -> bool:
        return True

    def readinto(self, b: Any) -> int:
        if self._at_end:
            _check_error(self._run)
            return 0
        while not self._chunk:
            chunk = self._run.channel.get()
            if chunk is None:
                self._at_end = True
                self._run.join()
                _check_error(self._run)
                return 0
            self._chunk = memoryview(chunk)
        with memoryview(b) as view:
            view = view.cast("B")
            n = min(len(view), len(self._chunk))
            view[:n] = self._chunk[:n]
        self._chunk = self._chunk[n:]
        self._pos += n
        return n

    def tell(self) -> int:
        return self._pos

    def close(self) -> None:
        if not self.closed:
            self._run.channel.cancel()
            self._run.join()
        super().close()


class _Encoding:
    """Hands written data to the coding thread in chunks of CHUNK bytes."""

    def __init__(self, fp: Any, call: Callable[..., int], options: _lib.Options) -> None:
        self._pending = bytearray()
        self._chunk = memoryview(b"")
        self._failed = False
        channel = _Channel(CHANNEL_CHUNKS)
        self._run = _Run(call, self._pull, lambda buf, n: _write_all(fp, ctypes.string_at(buf, n)),
                         options, channel)
        # The coding thread takes the chunks: when it stops, whatever the reason, puts fail.
        self._run.start(channel.cancel)

    def _pull(self, buf: int, n: int) -> int:
        view = memoryview((ctypes.c_char * n).from_address(buf)).cast("B")
        got = 0
        while got < n:
            if not self._chunk:
                chunk = self._run.channel.get()
                if chunk is None:
                    # Abandoned: fail rather than let the library finish a cut stream.
                    return -1 if self._run.channel.cancelled else got
                self._chunk = memoryview(chunk)
            k = min(n - got, len(self._chunk))
            view[got:got + k] = self._chunk[:k]
            self._chunk = self._chunk[k:]
            got += k
        return got

    def _put(self, chunk: bytes) -> None:
        if not self._run.channel.put(chunk):
            # The run has failed: its error is raised here, once.
            self._failed = True
            self._run.join()
            _check_error(self._run)
            raise Error("the compressing call stopped before its input ended")

    def write(self, view: memoryview) -> None:
        if self._pending:
            take = min(CHUNK - len(self._pending), len(view))
            self._pending += view[:take]
            view = view[take:]
            if len(self._pending) < CHUNK:
                return
            self._put(bytes(self._pending))
            self._pending.clear()
        while len(view) >= CHUNK:
            self._put(bytes(view[:CHUNK]))
            view = view[CHUNK:]
        self._pending += view

    def finish(self) -> None:
        if self._failed:
            return
        if self._pending:
            self._put(bytes(self._pending))
            self._pending.clear()
        self._run.channel.end()
        self._run.join()
        _check_error(self._run)

    def abandon(self) -> None:
        self._run.channel.end()
        self._run.channel.cancel()
        self._run.join()


class _Spooled:
    """Keeps written data in a temporary file, and compresses it from there when closed: for
    the formats that need the length before the data, or that read their input twice."""

    def __init__(self, fp: Any, name: bytes, option: Optional[int]) -> None:
        self._fp = fp
        self._name = name
        self._option = option
        self._spool = tempfile.TemporaryFile()

    def write(self, view: memoryview) -> None:
        self._spool.write(view)

    def finish(self) -> None:
        # The library reads the spool by its descriptor, so that it can go over it twice; its
        # output comes through a pipe, whatever the destination is.
        spool = self._spool
        spool.flush()
        length = spool.tell()
        spool.seek(0)
        read_end, write_end = os.pipe()
        status = _lib.Status()
        options = make_options(self._option)
        outcome: list[int] = []

        def body() -> None:
            try:
                outcome.append(_lib.quern_compress_fd(self._name, spool.fileno(), length,
                                                      write_end, ctypes.byref(options),
                                                      ctypes.byref(status)))
            finally:
                os.close(write_end)

        thread = threading.Thread(target=body, name="quern", daemon=True)
        thread.start()
        try:
            with builtins.open(read_end, "rb", buffering=0) as pipe:
                while True:
                    piece = pipe.read(CHUNK)
                    if not piece:
                        break
                    _write_all(self._fp, piece)
        finally:
            thread.join()
            self.abandon()
        if not outcome or outcome[0] != _lib.OK:
            raise from_status(outcome[0] if outcome else _lib.E_INTERNAL, status)

    def abandon(self) -> None:
        self._spool.close()


_open_files: "weakref.WeakSet[QuernFile]" = weakref.WeakSet()


@atexit.register
def _close_open_files() -> None:
    # The coding threads call back into the interpreter: they have to end before it does.
    for f in list(_open_files):
        try:
            f.close()
        except Exception:
            pass


_MODES = {"r": "rb", "rb": "rb", "w": "wb", "wb": "wb", "x": "xb", "xb": "xb", "a": "ab",
          "ab": "ab"}


class QuernFile(io.BufferedIOBase):
    """A file object that compresses what is written to it, or restores what is read from it,
    in one of the fifteen formats or in the suite's frame.

    It reads and writes in chunks and never holds the whole file: a thread of the library
    codes while the caller reads or writes. It supports ``with``, iteration by lines,
    ``readinto``, ``peek`` and wrapping in io.BufferedReader or io.TextIOWrapper; it does not
    seek. One object is for one thread at a time, and a file object given to it is read or
    written by the coding thread until it is closed.

    Writing a format whose stream starts with the input's length (drunel, drunok, melstane,
    melsvio, melsgar): give ``length``, the number of bytes that will be written, and the data
    is compressed as it comes; without it, the data is kept in a temporary file and compressed
    when the object is closed. Formats that read their input twice (drunok, melstane) always
    keep it in a temporary file. A frame needs neither. A frame's checks come at its end:
    bytes read from a damaged frame before that are not valid, and DamagedError follows them.
    """

    def __init__(self, filename: PathOrFile, mode: str = "rb", *, format: str,
                 option: Optional[int] = None, length: Optional[int] = None,
                 max_output: Optional[int] = None, inner: Optional[str] = None) -> None:
        """Opens ``filename`` (a path, or a binary file object that it reads or writes
        without closing) in ``mode`` "r", "w", "x" ("rb", "wb", "xb" alike) or, for a frame,
        "a", which appends a frame to those already there.

        ``format`` is the name of one of the fifteen formats or "frame"; ``inner`` is a
        frame's inner format when writing one (None for the command's default, melsgar);
        ``option`` the (inner) format's option when writing. ``length`` is the number of bytes that will be written (see above). When
        reading, ``max_output`` bounds the decoded size (LimitError past it), since a foreign
        stream can decode to an endless output in formats without a length header: None gives
        DEFAULT_MAX_OUTPUT (1 GiB) for the fifteen formats and no bound for a frame; 0 is no
        bound.
        """
        super().__init__()
        self._fp: Any = None
        self._owns_fp = False
        self._reader: Optional[io.BufferedReader] = None
        self._writer: Union[_Encoding, _Spooled, None] = None
        self._written = 0
        self._length = length
        if mode not in _MODES:
            raise ArgumentError(f"invalid mode {mode!r}: r, w, x or a, with b or not")
        mode = _MODES[mode]
        reading = mode == "rb"
        if reading and (option is not None or length is not None or inner is not None):
            raise ArgumentError("option, length and inner are for writing")
        if format == FRAME:
            require_frame()
            inner_name = None if reading else frame_inner(inner, option)
        else:
            fmt = find_format(format)
            if inner is not None:
                raise ArgumentError("inner= is for format='frame'")
            if mode == "ab":
                raise ArgumentError(f"{fmt.name} streams cannot be appended to; a frame can")
            if not reading:
                check_option(fmt, option)
        if reading:
            limit = check_max_output(max_output, format == FRAME)
        else:
            if max_output is not None:
                raise ArgumentError("max_output is for reading")
            if length is not None and (isinstance(length, bool) or not isinstance(length, int)
                                       or length < 0):
                raise ArgumentError(f"length must be a byte count, not {length!r}")

        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, mode)
            self._owns_fp = True
        elif hasattr(filename, "read" if reading else "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a path or a file object")
        self._mode = mode
        self.name = getattr(self._fp, "name", None)

        try:
            if reading:
                raw = _Decoding(self._fp, FRAME if format == FRAME else fmt.name, limit)
                self._reader = io.BufferedReader(raw, CHUNK)
            elif format == FRAME:
                self._writer = self._encoding(
                    lambda read, write, opts, status: _lib.quern_frame_compress_stream(
                        inner_name, read, None, write, None, opts, status), option)
            elif fmt.reads_twice or (fmt.needs_length and length is None):
                self._writer = _Spooled(self._fp, fmt.name.encode(), option)
            else:
                given = -1 if length is None else length
                self._writer = self._encoding(
                    lambda read, write, opts, status: _lib.quern_compress_stream(
                        fmt.name.encode(), read, None, given, write, None, opts, status),
                    option)
        except BaseException:
            if self._owns_fp:
                self._fp.close()
            raise
        _open_files.add(self)

    def _encoding(self, call: Callable[..., int], option: Optional[int]) -> _Encoding:
        return _Encoding(self._fp, call, make_options(option))

    # ---- State ----------------------------------------------------------------------------

    @property
    def closed(self) -> bool:
        return self._fp is None

    @property
    def mode(self) -> str:
        return self._mode

    def _check_open(self) -> None:
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def readable(self) -> bool:
        self._check_open()
        return self._reader is not None

    def writable(self) -> bool:
        self._check_open()
        return self._writer is not None

    def seekable(self) -> bool:
        self._check_open()
        return False

    def fileno(self) -> int:
        """The descriptor of the underlying (compressed) file."""
        self._check_open()
        return self._fp.fileno()

    def close(self) -> None:
        """Finishes the stream when writing (raising what the compressor reports), cancels
        the decoder when reading, and closes the underlying file if it was opened by path."""
        if self._fp is None:
            return
        try:
            if self._reader is not None:
                self._reader.close()
            elif self._writer is not None:
                self._finish_writing()
        finally:
            _open_files.discard(self)
            fp, self._fp = self._fp, None
            self._reader = self._writer = None
            if self._owns_fp:
                fp.close()

    def _finish_writing(self) -> None:
        writer = self._writer
        if self._length is not None and self._written != self._length:
            writer.abandon()
            raise ArgumentError(f"{self._written} bytes were written where length={self._length} "
                                "was given")
        writer.finish()
        if hasattr(self._fp, "flush"):
            self._fp.flush()

    # ---- Reading --------------------------------------------------------------------------

    def _check_readable(self) -> io.BufferedReader:
        self._check_open()
        if self._reader is None:
            raise io.UnsupportedOperation("File not open for reading")
        return self._reader

    def read(self, size: Optional[int] = -1) -> bytes:
        return self._check_readable().read(size)

    def read1(self, size: int = -1) -> bytes:
        return self._check_readable().read1(size)

    def readinto(self, b: Any) -> int:
        return self._check_readable().readinto(b)

    def readinto1(self, b: Any) -> int:
        return self._check_readable().readinto1(b)

    def readline(self, size: Optional[int] = -1) -> bytes:
        return self._check_readable().readline(size)

    def peek(self, size: int = 0) -> bytes:
        """Bytes ahead of the position, without moving it (at least one unless at the end)."""
        return self._check_readable().peek(size)

    # ---- Writing --------------------------------------------------------------------------

    def write(self, data: Buffer) -> int:
        """Compresses ``data``; returns its length in bytes."""
        self._check_open()
        if self._writer is None:
            raise io.UnsupportedOperation("File not open for writing")
        with memoryview(data) as view:
            view = view.cast("B")
            n = len(view)
            if self._length is not None and self._written + n > self._length:
                raise ArgumentError(f"writing {self._written + n} bytes where "
                                    f"length={self._length} was given")
            self._writer.write(view)
        self._written += n
        return n

    def tell(self) -> int:
        """The position in the uncompressed data."""
        self._check_open()
        if self._reader is not None:
            return self._reader.tell()
        return self._written


def open(filename: PathOrFile, mode: str = "rb", *, format: str, option: Optional[int] = None,
         length: Optional[int] = None, max_output: Optional[int] = None,
         inner: Optional[str] = None, encoding: Optional[str] = None,
         errors: Optional[str] = None, newline: Optional[str] = None) -> IO[Any]:
    """Opens a compressed file in binary or text mode, as bz2.open and lzma.open do.

    ``mode`` is "r", "w", "x" or (for a frame) "a", with "b" for binary (the default) or "t"
    for text; text mode wraps the QuernFile in an io.TextIOWrapper with ``encoding``,
    ``errors`` and ``newline``. The other arguments are QuernFile's.
    """
    text = "t" in mode
    if text and "b" in mode:
        raise ArgumentError(f"invalid mode {mode!r}")
    if not text and (encoding is not None or errors is not None or newline is not None):
        raise ArgumentError("encoding, errors and newline are for text mode")
    binary = QuernFile(filename, mode.replace("t", ""), format=format, option=option,
                       length=length, max_output=max_output, inner=inner)
    if text:
        return io.TextIOWrapper(binary, io.text_encoding(encoding), errors, newline)
    return binary
