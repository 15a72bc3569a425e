"""The conflict table in Python's idiom, over the library's 24 exports."""

from __future__ import annotations

import ctypes
import enum
import os
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from types import TracebackType

from . import _header
from ._access import refused_write
from ._library import Library, load_library
from ._status import (
    AnotherProcessWrote,
    ConflictTableError,
    NotFound,
    NotInitialized,
    Status,
    check,
    error_for,
)

# Every output buffer has the size the header gives it, never one derived from the file: the
# library writes at most that much, whatever another account put into the table.
GUID_BUFFER_SIZE = _header.OMRUCM_GUID_BUFFER_SIZE
SESSION_TYPE_BUFFER_SIZE = _header.OMRUCM_SESSION_TYPE_BUFFER_SIZE
PATH_BUFFER_SIZE = _header.OMRUCM_PATH_BUFFER_SIZE
KEY_NAME_BUFFER_SIZE = _header.OMRUCM_KEY_NAME_BUFFER_SIZE
FRIENDLY_NAME_BUFFER_SIZE = _header.OMRUCM_FRIENDLY_NAME_BUFFER_SIZE
COMMENT_BUFFER_SIZE = _header.OMRUCM_COMMENT_BUFFER_SIZE


class FlushMode(enum.IntEnum):
    """What a flush does when another process wrote the file since this one last loaded or
    wrote it."""

    FORCE = _header.CM_FLUSH_FORCE
    """Overwrite the other process's file with this table."""
    IF_UNCHANGED = _header.CM_FLUSH_IF_UNCHANGED
    """Write nothing and keep the changes unsaved (flush raises AnotherProcessWrote)."""
    OR_RELOAD = _header.CM_FLUSH_OR_RELOAD
    """Write nothing, take the other process's file and drop the changes."""


@dataclass(frozen=True)
class ResourceKey:
    """What names a resource: interface type and number (16-bit) and session type."""

    interface_type: int
    interface_number: int
    session_type: str

    def __iter__(self) -> Iterator[int | str]:
        """The three parts in order, so that ``table.chosen(*key)`` works."""
        parts: tuple[int | str, ...] = (self.interface_type, self.interface_number, self.session_type)
        return iter(parts)

    def __str__(self) -> str:
        return f"{self.interface_type} {self.interface_number} {self.session_type}"


@dataclass(frozen=True)
class Handler:
    """An implementation that can serve a resource, with its user-specified mark."""

    clsid: str
    user_specified: int
    """The stored mark's low 16 bits; non-zero means chosen by the user."""
    comments: str
    chosen: bool
    """True for the first marked handler of its resource: the one the library hands out."""


@dataclass(frozen=True)
class Resource:
    """One resource of the table, at its position, with its handlers in file order."""

    index: int
    key: ResourceKey
    handlers: tuple[Handler, ...]

    @property
    def chosen(self) -> Handler | None:
        """The handler the library hands out for this resource, if any is marked."""
        return next((handler for handler in self.handlers if handler.chosen), None)


@dataclass(frozen=True)
class InstalledImplementation:
    """An implementation registered on the machine (independent of the table)."""

    key_name: str
    friendly_name: str


# The table's text is 8-bit and never transcoded. Like the omrucm tool, the package reads it
# as UTF-8; bytes that are not UTF-8 become lone surrogates (surrogateescape) instead of
# U+FFFD, so that a text read from the table goes back into it byte for byte.
def _decode(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


def _encode(text: str | bytes, what: str) -> bytes:
    data = text if isinstance(text, bytes) else text.encode("utf-8", "surrogateescape")
    if b"\0" in data:
        raise ValueError(f"{what} holds a zero byte, which would cut it short")
    return data


def _unsigned16(value: int, what: str) -> int:
    # The library keeps only the low 16 bits; a larger number would silently name another
    # resource or mark.
    if not isinstance(value, int) or not 0 <= value <= 0xFFFF:
        raise ValueError(f"{what} must be an integer from 0 to 65535, not {value!r}")
    return int(value)


def _position(value: int, what: str) -> int:
    if not isinstance(value, int) or not -(1 << 31) <= value < (1 << 31):
        raise ValueError(f"{what} must be a 32-bit integer, not {value!r}")
    return int(value)


class ConflictTable:
    """The machine's conflict table, as this process holds it.

    Constructing it opens one reference (OMRUCM_Initialize); ``close()`` or the end of a
    ``with`` block drops it (OMRUCM_Close), and the last one writes unsaved changes unless
    another process wrote the file meanwhile, or the ``with`` block ended by an exception.
    Every process holds one copy of the table, shared by all its ConflictTable objects;
    edits stay in that copy until ``flush()``.

    ``library`` names the library file; by default the file named by the environment
    variable OMRUCONFMGR_LIBRARY, else the copy that `cmake --install` put beside this
    package, else libomruConfMgr.so.1 (omruConfMgr.dll on Windows) as the system's loader
    finds it.

    Every method may be called from any thread: the calls that make up one read or edit run
    under one lock of the package, and each call under the library's own.
    """

    def __init__(self, library: str | os.PathLike[str] | Library | None = None) -> None:
        self._library = library if isinstance(library, Library) else load_library(library)
        self._open = False
        self.opened_status: Status | None = None
        """How the last open went: CM_SUCCESS, or CM_WARN_TABLE_NOT_SAVED when the file
        did not load and the default table put in its place could not be written."""
        self.open()

    # ---- Lifetime ----------------------------------------------------------------------

    def open(self) -> Status:
        """Opens this object's reference if it holds none; returns the status (a warning
        is returned, not raised)."""
        lib = self._library
        with lib.lock:
            if self._open:
                return Status.CM_SUCCESS
            status = Status(check(lib.OMRUCM_Initialize(), "cannot open the conflict table"))
            self._open = True
            lib.references += 1
            if lib.references == 1:
                try:
                    lib.table_path = self._table_path()
                except ConflictTableError:
                    lib.table_path = None  # a failed write then names no file
            self.opened_status = status
            return status

    def close(self) -> None:
        """Drops this object's reference; nothing happens when it holds none. Raises
        CloseFailed when the last reference could not write the unsaved changes."""
        lib = self._library
        with lib.lock:
            if not self._open:
                return
            self._open = False
            lib.references -= 1
            table_path = lib.table_path
            if lib.references == 0:
                lib.table_path = None
            status = lib.OMRUCM_Close()
            if status == Status.CM_ERROR_CLOSE_FAILED and table_path is not None:
                raise self._write_failed(status, table_path)
            check(status, "the last close could not write the table")

    @property
    def closed(self) -> bool:
        return not self._open

    def __repr__(self) -> str:
        state = "closed" if not self._open else f"open, {self._library.table_path!r}"
        return f"<ConflictTable {state}>"

    def __enter__(self) -> ConflictTable:
        self.open()
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        trace: TracebackType | None,
    ) -> None:
        """Closes; when the block ends by an exception and this is the process's last
        reference, the unsaved changes are dropped first, so that edits cut short are not
        written half-done by the last close."""
        lib = self._library
        with lib.lock:
            if error is not None and self._open and lib.references == 1:
                try:
                    if self.dirty:
                        self.reload()
                except ConflictTableError:
                    pass  # the close below still drops the reference
            self.close()

    def _call(self, name: str, *arguments: object) -> int:
        if not self._open:
            raise NotInitialized(Status.CM_ERROR_NOT_INITIALIZED, "the table is closed")
        return int(getattr(self._library, name)(*arguments))

    # ---- Table storage -----------------------------------------------------------------

    @property
    def dirty(self) -> bool:
        """True while the table holds changes the file lacks."""
        flag = ctypes.c_uint16()
        check(self._call("OMRUCM_GetIsDirty", ctypes.byref(flag)))
        return flag.value != 0

    @property
    def path(self) -> str:
        """The table file's full path."""
        return self._table_path()

    def _table_path(self) -> str:
        buffer = ctypes.create_string_buffer(PATH_BUFFER_SIZE)
        check(self._call("OMRUCM_GetConflictTableFilename", buffer), "the table's path is unknown")
        return _decode(buffer.value)

    def reload(self) -> None:
        """Replaces the table by the file (or the default table, dirty, when the file does
        not load); unsaved changes are dropped."""
        with self._library.lock:
            status = self._call("OMRUCM_ReloadFile")
        check(status, "cannot reload the table")

    def clear(self) -> None:
        """Replaces the whole table by the default table, in memory only."""
        self._edit(lambda: self._call("OMRUCM_ClearEntireTable"), "cannot clear the table")

    def flush(self, mode: FlushMode | int = FlushMode.IF_UNCHANGED) -> bool:
        """Writes unsaved changes; returns whether another process wrote the file since this
        one last loaded or wrote it.

        With IF_UNCHANGED (the default) such a write makes the flush write nothing and raise
        AnotherProcessWrote, the changes kept unsaved; FORCE overwrites it (and returns
        True); OR_RELOAD takes it and drops the changes (and returns True). A table without
        unsaved changes writes nothing.
        """
        mode = _unsigned16(mode, "the flush mode")
        changed = ctypes.c_uint16()
        lib = self._library
        with lib.lock:
            status = self._call("OMRUCM_FlushConflictFile", mode, ctypes.byref(changed))
            still_dirty = self.dirty
        if status == Status.CM_ERROR_FILE_ACCESS and lib.table_path is not None:
            raise self._write_failed(status, lib.table_path)
        check(status, "cannot write the table")
        if status == Status.CM_WARN_NOTHING_WRITTEN and changed.value and still_dirty:
            raise AnotherProcessWrote(
                status, "another process wrote the table meanwhile; nothing written")
        return changed.value != 0

    @staticmethod
    def _write_failed(status: int, table_path: str) -> ConflictTableError:
        refusal = refused_write(table_path)
        return error_for(status, refusal.message, path=refusal.path, errno=refusal.errno)

    # ---- Holding one version of the table ------------------------------------------------

    @contextmanager
    def _held(self) -> Iterator[None]:
        """Keeps one version of the table in place for a read of many calls.

        A clean table is reloaded by any refreshing call once another process has written
        the file, so a read of many calls could mix versions. It is given an unsaved change
        that alters nothing read here (store-conflicts-only "no", whose value goes with the
        hold): the library loads the file's current version once, whole, for that call,
        and no later call of the read reloads. It is reloaded afterwards. A dirty table
        reloads nothing and needs no hold.
        """
        lib = self._library
        with lib.lock:
            if self.dirty:
                yield
                return
            status = self._call("OMRUCM_SetStoreConflictsOnly", 0)
            if status < 0:
                self._release()
                check(status, "cannot hold the table for reading")
            try:
                yield
            finally:
                self._release()

    def _release(self) -> None:
        if self.dirty:
            check(self._call("OMRUCM_ReloadFile"), "cannot let go of the table")

    def _edit(self, edit: Callable[[], int], message: str) -> None:
        # Under the package's lock, so that no edit of another thread lands in a hold, whose
        # end would drop it.
        with self._library.lock:
            status = edit()
        check(status, message)

    # ---- Resource queries ----------------------------------------------------------------

    def resource_count(self) -> int:
        """The number of resources in the table."""
        count = ctypes.c_int32()
        check(self._call("OMRUCM_GetResourceCount", ctypes.byref(count)))
        return count.value

    def resources(self) -> list[Resource]:
        """Every resource with its handlers, all from one version of the table.

        Raises SystemFailure for an entry written by another program that cannot be read.
        """
        with self._held():
            comments = ctypes.create_string_buffer(COMMENT_BUFFER_SIZE)
            resources = []
            for index in range(self.resource_count()):
                resource = self._resource(index, comments)
                if resource is None:
                    break
                resources.append(resource)
            return resources

    def resource(self, index: int) -> Resource:
        """The resource at a position (from 0); raises NotFound when there is none."""
        index = _position(index, "the resource index")
        with self._held():
            resource = self._resource(index, ctypes.create_string_buffer(COMMENT_BUFFER_SIZE))
        if resource is None:
            raise NotFound(Status.CM_ERROR_NOT_FOUND, f"no resource at index {index}")
        return resource

    def _resource(self, index: int, comments: ctypes.Array[ctypes.c_char]) -> Resource | None:
        kind = ctypes.c_uint16()
        number = ctypes.c_uint16()
        count = ctypes.c_uint16()
        session = ctypes.create_string_buffer(SESSION_TYPE_BUFFER_SIZE)
        status = self._call("OMRUCM_QueryResource", index, ctypes.byref(kind),
                            ctypes.byref(number), session, ctypes.byref(count))
        if status == Status.CM_ERROR_NOT_FOUND:
            return None
        check(status, f"resource {index} cannot be read")
        key = ResourceKey(kind.value, number.value, _decode(session.value))
        # Walked to the end rather than counted: the count is only 16 bits wide.
        handlers: list[Handler] = []
        chosen_seen = False
        position = 0
        while True:
            clsid = ctypes.create_string_buffer(GUID_BUFFER_SIZE)
            mark = ctypes.c_uint16()
            status = self._call("OMRUCM_QueryResourceHandler", index, position, clsid,
                                ctypes.byref(mark), comments)
            if status == Status.CM_ERROR_NOT_FOUND:
                break
            check(status, f"handler {position} of resource {index} cannot be read")
            chosen = mark.value != 0 and not chosen_seen
            chosen_seen = chosen_seen or chosen
            handlers.append(Handler(_decode(clsid.value), mark.value, _decode(comments.value), chosen))
            position += 1
        return Resource(index, key, tuple(handlers))

    def chosen(self, interface_type: int, interface_number: int, session_type: str | bytes) -> str | None:
        """The GUID string of the resource's chosen handler, or None when the table has no
        such resource or none of its handlers is chosen. The session type is compared
        without regard to the case of A to Z."""
        clsid = ctypes.create_string_buffer(GUID_BUFFER_SIZE)
        mark = ctypes.c_uint16()
        status = self._call("OMRUCM_FindChosenHandler",
                            _unsigned16(interface_type, "the interface type"),
                            _unsigned16(interface_number, "the interface number"),
                            _encode(session_type, "the session type"), clsid, ctypes.byref(mark))
        if status == Status.CM_ERROR_NOT_FOUND:
            return None
        check(status, "the chosen handler cannot be read")
        return _decode(clsid.value)

    # ---- Handler edits ---------------------------------------------------------------------

    def add_handler(self, interface_type: int, interface_number: int, session_type: str | bytes,
                    clsid: str | bytes, chosen: bool | int = False,
                    comment: str | bytes | None = None) -> None:
        """Adds the implementation as a handler of the resource (which is made when missing),
        or updates its mark and comment. ``chosen`` is the user-specified mark: True (1) makes
        it the resource's chosen handler and clears the others' marks; an int is stored as
        the 16-bit mark itself. Raises SetupFailed when the implementation is disabled,
        SystemFailure for a session type longer than 259 characters or a comment longer
        than 4095."""
        mark = _unsigned16(int(chosen), "the user-specified mark")
        kind = _unsigned16(interface_type, "the interface type")
        number = _unsigned16(interface_number, "the interface number")
        session = _encode(session_type, "the session type")
        guid = _encode(clsid, "the GUID string")
        text = None if comment is None else _encode(comment, "the comment")
        self._edit(lambda: self._call("OMRUCM_CreateHandler", kind, number, session, guid, mark, text),
                   "cannot add the handler")

    def remove_handler(self, interface_type: int, interface_number: int, session_type: str | bytes,
                       clsid: str | bytes) -> None:
        """Removes the implementation's handler from the resource, and the resource with its
        last handler (nothing happens when either is missing)."""
        kind = _unsigned16(interface_type, "the interface type")
        number = _unsigned16(interface_number, "the interface number")
        session = _encode(session_type, "the session type")
        guid = _encode(clsid, "the GUID string")
        self._edit(lambda: self._call("OMRUCM_DeleteHandler", kind, number, session, guid),
                   "cannot remove the handler")

    def remove_implementation(self, clsid: str | bytes) -> None:
        """Removes the implementation's handler from every resource, and each resource left
        without handlers."""
        guid = _encode(clsid, "the GUID string")
        self._edit(lambda: self._call("OMRUCM_DeleteHandlerByGUID", guid),
                   "cannot remove the implementation's handlers")

    def remove_resource(self, index: int) -> None:
        """Removes the resource at a position with its handlers; NotFound when none is there."""
        position = _position(index, "the resource index")
        self._edit(lambda: self._call("OMRUCM_DeleteResourceByIndex", position),
                   f"cannot remove resource {index}")

    def clear_resources(self) -> None:
        """Removes every resource; disabled and preferred implementations stay."""
        self._edit(lambda: self._call("OMRUCM_ClearResourceHandlersFromTable"),
                   "cannot remove the resources")

    @property
    def store_conflicts_only(self) -> bool:
        """Whether the table keeps only resources that two or more implementations claim.
        Setting it to True removes at once every resource that fewer than two claim."""
        flag = ctypes.c_uint16()
        check(self._call("OMRUCM_GetStoreConflictsOnly", ctypes.byref(flag)))
        return flag.value != 0

    @store_conflicts_only.setter
    def store_conflicts_only(self, value: bool) -> None:
        flag = 1 if value else 0
        self._edit(lambda: self._call("OMRUCM_SetStoreConflictsOnly", flag),
                   "cannot change the store-conflicts-only setting")

    # ---- Disabled and preferred implementations --------------------------------------------

    def is_enabled(self, clsid: str | bytes) -> bool:
        """False when the table disables the implementation. Answers from the table as this
        process holds it, without looking at the file first."""
        flag = ctypes.c_uint16()
        check(self._call("OMRUCM_GetOmruEnabled", _encode(clsid, "the GUID string"), ctypes.byref(flag)))
        return flag.value != 0

    def set_enabled(self, clsid: str | bytes, enabled: bool) -> None:
        """Disabling removes the implementation's handlers from every resource and its
        preferred mark; enabling again brings neither back."""
        guid = _encode(clsid, "the GUID string")
        flag = 1 if enabled else 0
        self._edit(lambda: self._call("OMRUCM_SetOmruEnabled", guid, flag),
                   "cannot change whether the implementation is enabled")

    @property
    def preferred(self) -> str | None:
        """The preferred implementation as stored (case kept), or None. Setting it replaces
        any other; SetupFailed when the implementation is disabled."""
        buffer = ctypes.create_string_buffer(GUID_BUFFER_SIZE)
        status = self._call("OMRUCM_GetOmruPreferred", buffer)
        if status == Status.CM_ERROR_NOT_FOUND:
            return None
        check(status, "the preferred implementation cannot be read")
        return _decode(buffer.value)

    @preferred.setter
    def preferred(self, clsid: str | bytes) -> None:
        guid = _encode(clsid, "the GUID string")
        self._edit(lambda: self._call("OMRUCM_SetOmruPreferred", guid),
                   "cannot make the implementation preferred")

    # ---- Installed implementations ----------------------------------------------------------

    def installed_count(self) -> int:
        """How many implementations are registered, the unlistable ones included. Raises
        NotFound when the installed-implementations key is missing or cannot be read."""
        count = ctypes.c_uint32()
        check(self._call("OMRUCM_GetInstalledOmruCount", ctypes.byref(count)),
              "the installed implementations cannot be counted")
        return count.value

    def installed(self) -> list[InstalledImplementation]:
        """The registered implementations in the order the library lists them. A missing
        key means none is installed; an entry that cannot be listed (a name longer than 38
        characters, a key that cannot be read) is left out: installed_count() counts it."""
        try:
            count = self.installed_count()
        except NotFound:
            return []
        listing = []
        for index in range(count):
            cleared_number = ctypes.c_int16()
            key = ctypes.create_string_buffer(KEY_NAME_BUFFER_SIZE)
            cleared_text = ctypes.create_string_buffer(1)
            friendly = ctypes.create_string_buffer(FRIENDLY_NAME_BUFFER_SIZE)
            status = self._call("OMRUCM_GetInstalledOmru", index, ctypes.byref(cleared_number),
                                key, cleared_text, friendly, None)
            if status == Status.CM_ERROR_NOT_FOUND:
                continue
            check(status, f"installed implementation {index} cannot be read")
            listing.append(InstalledImplementation(_decode(key.value), _decode(friendly.value)))
        return listing

