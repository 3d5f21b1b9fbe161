"""The exceptions of the package and the translation of the library's error codes."""

from __future__ import annotations

from typing import Optional

from . import _lib


class Error(Exception):
    """Base of every error that the library reports.

    ``code`` is the library's error code, ``offset`` the offset in the compressed input where
    damage was seen (-1 if unknown or not a damage), ``message`` the library's one-line text.
    """

    def __init__(self, message: str, code: int = _lib.E_INTERNAL, offset: int = -1) -> None:
        super().__init__(message)
        self.message = message
        self.code = code
        self.offset = offset


class DamagedError(Error):
    """The compressed input is damaged, truncated, or of another format."""


class TrailingDataError(DamagedError):
    """A complete stream was followed by bytes that are not part of it.

    ``trailing`` is the number of those bytes. ``decoded`` holds what the stream decoded to
    (from :func:`quern.decompress`; None when the data was read from a file object, which has
    already returned it).
    """

    def __init__(self, message: str, trailing: int, decoded: Optional[bytes] = None) -> None:
        super().__init__(message, _lib.E_DAMAGED)
        self.trailing = trailing
        self.decoded = decoded


class OutOfMemoryError(Error, MemoryError):
    """A table or buffer could not be obtained; the message gives its size."""


class ArgumentError(Error, ValueError):
    """A bad argument: unknown format, option out of range, missing length, bad mode."""

    def __init__(self, message: str) -> None:
        super().__init__(message, _lib.E_ARGUMENT)


class LimitError(Error):
    """The decoded output passed the caller's ``max_output`` bound."""


_CLASSES = {
    _lib.E_DAMAGED: DamagedError,
    _lib.E_MEMORY: OutOfMemoryError,
    _lib.E_LIMIT: LimitError,
}


def from_status(code: int, status: _lib.Status) -> Error:
    """The exception for a failed call."""
    message = status.message.decode("utf-8", "replace") or f"error code {code}"
    if code == _lib.E_ARGUMENT:
        return ArgumentError(message)
    if code == _lib.E_LIMIT:
        message += " (max_output sets the bound, 0 for none)"
    cls = _CLASSES.get(code, Error)
    offset = status.offset if code == _lib.E_DAMAGED else -1
    return cls(message, code, offset)
