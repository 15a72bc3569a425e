"""The machine's conflict table of side-by-side OMRU implementations, from Python.

A pure-Python wrapper (ctypes) of the omruConfMgr library: it loads libomruConfMgr.so.1
(omruConfMgr.dll on Windows), or the file named by the argument ``library`` or by the
environment variable OMRUCONFMGR_LIBRARY. List the conflicts of a machine and choose a
handler::

    from omruconfmgr import ConflictTable

    with ConflictTable() as table:
        for resource in table.resources():
            if len(resource.handlers) < 2:
                continue  # one implementation alone: no conflict
            print(f"{resource.key}: " + ", ".join(h.clsid for h in resource.handlers))
            if resource.chosen is None:  # nobody chose yet: take the first
                table.add_handler(*resource.key, resource.handlers[0].clsid, chosen=True)
        table.flush()  # raises AnotherProcessWrote when another process wrote first

Errors raise a ConflictTableError subclass per family of statuses, carrying ``status``
and ``name``; a failed write also carries ``path``, ``errno`` and ``strerror``, and its
message names the group that may edit the table. Warnings come back as values. Texts are
str, read as UTF-8 with the bytes that do not decode kept as lone surrogates
(``surrogateescape``), so they go back into the table unchanged; bytes are accepted
wherever text is.
"""

import warnings as _warnings
from typing import Any as _Any

from . import _library
from ._library import DEFAULT_NAME, ENVIRONMENT_VARIABLE
from ._status import (
    AnotherProcessWrote,
    CloseFailed,
    ConflictTableError,
    FileAccess,
    InvalidGuid,
    InvalidMode,
    NotFound,
    NotInitialized,
    NullArgument,
    OutOfMemory,
    SetupFailed,
    Status,
    SystemFailure,
    check,
    error_for,
    status_name,
)
from ._table import (
    ConflictTable,
    FlushMode,
    Handler,
    InstalledImplementation,
    Resource,
    ResourceKey,
)

__version__ = "1.0.0"

__all__ = [
    "AnotherProcessWrote",
    "CloseFailed",
    "ConflictTable",
    "ConflictTableError",
    "DEFAULT_NAME",
    "ENVIRONMENT_VARIABLE",
    "FileAccess",
    "FlushMode",
    "Handler",
    "InstalledImplementation",
    "InvalidGuid",
    "InvalidMode",
    "NotFound",
    "NotInitialized",
    "NullArgument",
    "OutOfMemory",
    "Resource",
    "ResourceKey",
    "SetupFailed",
    "Status",
    "SystemFailure",
    "check",
    "error_for",
    "status_name",
]

# The loading plumbing was public at first; it is private now, and reachable here with a
# warning for the programs written meanwhile.
_MOVED = ("EXPORTS", "Library", "library_path", "load_library")


def __getattr__(name: str) -> _Any:
    if name in _MOVED:
        _warnings.warn(f"omruconfmgr.{name} is internal and will go; ConflictTable(library=PATH) "
                       f"and the variable {ENVIRONMENT_VARIABLE} choose the library",
                       DeprecationWarning, stacklevel=2)
        return getattr(_library, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
