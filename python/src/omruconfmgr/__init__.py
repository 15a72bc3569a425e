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
and ``name``; warnings come back as values. Texts are str, read as UTF-8 with the bytes
that do not decode kept as lone surrogates (``surrogateescape``), so they go back into the
table unchanged; bytes are accepted wherever text is.
"""

from ._library import DEFAULT_NAME, ENVIRONMENT_VARIABLE, EXPORTS, Library, library_path, load_library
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
    "EXPORTS",
    "FileAccess",
    "FlushMode",
    "Handler",
    "InstalledImplementation",
    "InvalidGuid",
    "InvalidMode",
    "Library",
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
    "library_path",
    "load_library",
    "status_name",
]
