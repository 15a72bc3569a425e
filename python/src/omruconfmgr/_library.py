"""Loading the shared library and declaring its 24 exports for ctypes (internal: callers
use ConflictTable, and choose the library by its argument or the environment variable)."""

from __future__ import annotations

import ctypes
import importlib
import os
import sys
import threading
from typing import Any
from ctypes import POINTER, c_char, c_char_p, c_int16, c_int32, c_uint16, c_uint32

ENVIRONMENT_VARIABLE = "OMRUCONFMGR_LIBRARY"
"""Names the library file to load when no path is given (used by the tests)."""

DEFAULT_NAME = "omruConfMgr.dll" if sys.platform == "win32" else "libomruConfMgr.so.1"
"""What the system's loader is asked for when neither a path nor the variable names one."""

# Output text buffers are declared as pointers to char so that ctypes passes the caller's
# array itself; input text is a zero-terminated byte string.
_TEXT_OUT = POINTER(c_char)
_U16_OUT = POINTER(c_uint16)

_SIGNATURES: dict[str, tuple[object, ...]] = {
    "OMRUCM_Initialize": (),
    "OMRUCM_Close": (),
    "OMRUCM_GetIsDirty": (_U16_OUT,),
    "OMRUCM_ReloadFile": (),
    "OMRUCM_ClearEntireTable": (),
    "OMRUCM_FlushConflictFile": (c_uint32, _U16_OUT),
    "OMRUCM_GetConflictTableFilename": (_TEXT_OUT,),
    "OMRUCM_GetResourceCount": (POINTER(c_int32),),
    "OMRUCM_QueryResource": (c_int32, _U16_OUT, _U16_OUT, _TEXT_OUT, _U16_OUT),
    "OMRUCM_QueryResourceHandler": (c_int32, c_int32, _TEXT_OUT, _U16_OUT, _TEXT_OUT),
    "OMRUCM_FindChosenHandler": (c_uint32, c_uint32, c_char_p, _TEXT_OUT, _U16_OUT),
    "OMRUCM_CreateHandler": (c_uint32, c_uint32, c_char_p, c_char_p, c_uint32, c_char_p),
    "OMRUCM_DeleteHandler": (c_uint32, c_uint32, c_char_p, c_char_p),
    "OMRUCM_DeleteHandlerByGUID": (c_char_p,),
    "OMRUCM_DeleteResourceByIndex": (c_int32,),
    "OMRUCM_ClearResourceHandlersFromTable": (),
    "OMRUCM_GetStoreConflictsOnly": (_U16_OUT,),
    "OMRUCM_SetStoreConflictsOnly": (c_uint32,),
    "OMRUCM_GetOmruEnabled": (c_char_p, _U16_OUT),
    "OMRUCM_SetOmruEnabled": (c_char_p, c_uint32),
    "OMRUCM_SetOmruPreferred": (c_char_p,),
    "OMRUCM_GetOmruPreferred": (_TEXT_OUT,),
    "OMRUCM_GetInstalledOmruCount": (POINTER(c_uint32),),
    "OMRUCM_GetInstalledOmru": (c_uint32, POINTER(c_int16), _TEXT_OUT, _TEXT_OUT, _TEXT_OUT, _TEXT_OUT),
}

EXPORTS: tuple[str, ...] = tuple(_SIGNATURES)
"""The names of the library's 24 exports."""


class Library:
    """One loaded copy of the library, with its exports declared.

    The library keeps one table per process and per loaded copy; this object keeps what
    the package must remember about that table between calls (see ConflictTable).
    Attributes named after the exports are the raw ctypes functions, returning the status.
    """

    def __init__(self, path: str) -> None:
        self.path = path
        self.handle = ctypes.CDLL(path)
        for name, argtypes in _SIGNATURES.items():
            function = getattr(self.handle, name)
            function.argtypes = list(argtypes)
            function.restype = c_int32
            setattr(self, name, function)
        # A read under a hold spans several calls; the library's own lock covers one call
        # only.
        self.lock = threading.RLock()
        self.references = 0
        # The table's path as the first reference found it: what a failed write names.
        self.table_path: str | None = None

    def __getattr__(self, name: str) -> Any:  # the exports, for type checkers
        raise AttributeError(name)


_loaded: dict[str, Library] = {}
_loading = threading.Lock()


def _installed_location() -> str | None:
    """The library file that `cmake --install` put beside this package, if any."""
    try:
        installed = importlib.import_module("._installed", __package__)  # written by the install rule
    except ImportError:
        return None
    location = str(installed.LIBRARY)
    return location if os.path.exists(location) else None


def library_path(path: str | os.PathLike[str] | None = None) -> str:
    """Which library file to load: the path given, else the environment variable
    OMRUCONFMGR_LIBRARY, else the copy installed with this package by CMake, else the
    system loader's libomruConfMgr.so.1 (omruConfMgr.dll on Windows).

    On Windows, Python does not search PATH for a DLL: give its path, or add its folder with
    os.add_dll_directory() first."""
    if path is not None:
        return os.fspath(path)
    return os.environ.get(ENVIRONMENT_VARIABLE) or _installed_location() or DEFAULT_NAME


def load_library(path: str | os.PathLike[str] | None = None) -> Library:
    """Loads the library once per file and hands back its declared exports."""
    resolved = library_path(path)
    key = os.path.realpath(resolved) if os.path.sep in resolved else resolved
    with _loading:
        library = _loaded.get(key)
        if library is None:
            library = _loaded[key] = Library(resolved)
        return library
