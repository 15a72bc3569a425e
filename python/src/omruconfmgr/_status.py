"""The library's thirteen status values and the exceptions that stand for them."""

from __future__ import annotations

import enum
import os

from . import _header


class Status(enum.IntEnum):
    """Every status value the library returns, named as in its header.

    Errors are negative, warnings positive; ``Status(value).name`` is the catalogue name.
    """

    CM_SUCCESS = _header.CM_SUCCESS
    CM_WARN_TABLE_NOT_SAVED = _header.CM_WARN_TABLE_NOT_SAVED
    CM_WARN_NOTHING_WRITTEN = _header.CM_WARN_NOTHING_WRITTEN
    CM_ERROR_SYSTEM = _header.CM_ERROR_SYSTEM
    CM_ERROR_NOT_INITIALIZED = _header.CM_ERROR_NOT_INITIALIZED
    CM_ERROR_NOT_FOUND = _header.CM_ERROR_NOT_FOUND
    CM_ERROR_INVALID_GUID = _header.CM_ERROR_INVALID_GUID
    CM_ERROR_CLOSE_FAILED = _header.CM_ERROR_CLOSE_FAILED
    CM_ERROR_SETUP = _header.CM_ERROR_SETUP
    CM_ERROR_ALLOC = _header.CM_ERROR_ALLOC
    CM_ERROR_NULL_ARGUMENT = _header.CM_ERROR_NULL_ARGUMENT
    CM_ERROR_INVALID_MODE = _header.CM_ERROR_INVALID_MODE
    CM_ERROR_FILE_ACCESS = _header.CM_ERROR_FILE_ACCESS


def status_name(status: int) -> str:
    """The catalogue name of a status, or ``status 0x...`` for a value outside it."""
    try:
        return Status(status).name
    except ValueError:
        return f"status 0x{status & 0xFFFFFFFF:08X}"


class ConflictTableError(Exception):
    """A status the library returned that the call cannot go on from.

    ``status`` is the value, ``name`` its catalogue name. Each family of statuses has a
    class of its own below; a value outside the catalogue raises this class itself.

    A write that failed (FileAccess from a flush, CloseFailed from the last close) also
    names the file: ``path`` is the file or folder that this account may not write, or the
    table file when no refusal was found; ``errno`` and ``strerror`` are the system's error
    for that refusal (EACCES, "Permission denied"), None when there was none. Other errors
    carry None in all three.
    """

    status: int
    name: str
    path: str | None
    errno: int | None
    strerror: str | None

    def __init__(self, status: int, message: str | None = None, *, path: str | None = None,
                 errno: int | None = None) -> None:
        self.status = status
        self.name = status_name(status)
        self.message = message
        self.path = path
        self.errno = errno
        self.strerror = os.strerror(errno) if errno is not None else None
        super().__init__(f"{message} ({self.name})" if message else self.name)

    def __reduce__(self) -> tuple[object, ...]:
        # The cause goes as state, so that a pickle of either side loads on the other.
        cause = {"path": self.path, "errno": self.errno, "strerror": self.strerror}
        return (type(self), (self.status, self.message), cause)


class SystemFailure(ConflictTableError):
    """CM_ERROR_SYSTEM: a stored entry cannot be read (an integer that is not one, a text
    longer than its documented buffer), or a session type longer than 259 characters."""


class NotInitialized(ConflictTableError):
    """CM_ERROR_NOT_INITIALIZED: the process holds no open table."""


class NotFound(ConflictTableError, LookupError):
    """CM_ERROR_NOT_FOUND: a position or key names no entry."""


class InvalidGuid(ConflictTableError, ValueError):
    """CM_ERROR_INVALID_GUID: an argument is not a GUID string (8-4-4-4-12 hex digits)."""


class CloseFailed(ConflictTableError):
    """CM_ERROR_CLOSE_FAILED: the last close could not write the unsaved changes; ``path``,
    ``errno`` and ``strerror`` say which file this account may not write, and why."""


class SetupFailed(ConflictTableError):
    """CM_ERROR_SETUP: the data folder is missing, or the implementation is disabled."""


class OutOfMemory(ConflictTableError, MemoryError):
    """CM_ERROR_ALLOC: the library ran out of memory."""


class NullArgument(ConflictTableError):
    """CM_ERROR_NULL_ARGUMENT: a required pointer was null (only reachable from raw calls)."""


class InvalidMode(ConflictTableError, ValueError):
    """CM_ERROR_INVALID_MODE: a flush mode other than 0, 1 and 2 had to be consulted."""


class FileAccess(ConflictTableError):
    """CM_ERROR_FILE_ACCESS: the all-users folder cannot be determined, the table path
    would be longer than 255 characters, or writing the table file failed. From a write,
    the message names the file this account may not write, the system's reason and the
    remedy (membership of the data folder's group), and ``path``, ``errno`` and
    ``strerror`` carry them."""


class AnotherProcessWrote(ConflictTableError):
    """CM_WARN_NOTHING_WRITTEN as a refusal: another process wrote the table since this one
    last loaded or wrote it, so nothing was written and the changes are still unsaved."""


_ERRORS: dict[int, type[ConflictTableError]] = {
    Status.CM_ERROR_SYSTEM: SystemFailure,
    Status.CM_ERROR_NOT_INITIALIZED: NotInitialized,
    Status.CM_ERROR_NOT_FOUND: NotFound,
    Status.CM_ERROR_INVALID_GUID: InvalidGuid,
    Status.CM_ERROR_CLOSE_FAILED: CloseFailed,
    Status.CM_ERROR_SETUP: SetupFailed,
    Status.CM_ERROR_ALLOC: OutOfMemory,
    Status.CM_ERROR_NULL_ARGUMENT: NullArgument,
    Status.CM_ERROR_INVALID_MODE: InvalidMode,
    Status.CM_ERROR_FILE_ACCESS: FileAccess,
    Status.CM_WARN_NOTHING_WRITTEN: AnotherProcessWrote,
}


def error_for(status: int, message: str | None = None, *, path: str | None = None,
              errno: int | None = None) -> ConflictTableError:
    """The exception that stands for a status (ConflictTableError itself for an unknown one).

    CM_WARN_NOTHING_WRITTEN maps to AnotherProcessWrote, which is raised only where it is
    a refusal; warnings are otherwise returned, never raised.
    """
    return _ERRORS.get(status, ConflictTableError)(status, message, path=path, errno=errno)


def check(status: int, message: str | None = None) -> int:
    """Raises for an error status; hands back success and warnings."""
    if status < 0:
        raise error_for(status, message)
    return status
