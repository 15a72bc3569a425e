"""The values of the library's header (omruConfMgr.h) that this package uses, and their only
copy in it: every other module takes them from here, and the package's tests compare each
one with the header itself."""

from __future__ import annotations


def _signed(value: int) -> int:
    """A status as the 32-bit signed number the library returns."""
    return value - (1 << 32) if value & 0x80000000 else value


# The status catalogue: errors negative (upper 16 bits 0xBFFF), warnings positive (0x3FFF).
CM_SUCCESS = 0
CM_WARN_TABLE_NOT_SAVED = _signed(0x3FFF0077)
CM_WARN_NOTHING_WRITTEN = _signed(0x3FFF0082)
CM_ERROR_SYSTEM = _signed(0xBFFF0000)
CM_ERROR_NOT_INITIALIZED = _signed(0xBFFF000E)
CM_ERROR_NOT_FOUND = _signed(0xBFFF0011)
CM_ERROR_INVALID_GUID = _signed(0xBFFF0012)
CM_ERROR_CLOSE_FAILED = _signed(0xBFFF0016)
CM_ERROR_SETUP = _signed(0xBFFF003A)
CM_ERROR_ALLOC = _signed(0xBFFF003C)
CM_ERROR_NULL_ARGUMENT = _signed(0xBFFF0071)
CM_ERROR_INVALID_MODE = _signed(0xBFFF0091)
CM_ERROR_FILE_ACCESS = _signed(0xBFFF00A1)

# Flush modes.
CM_FLUSH_FORCE = 0
CM_FLUSH_IF_UNCHANGED = 1
CM_FLUSH_OR_RELOAD = 2

# Output buffer sizes, terminating zero included. The library writes no more than these into
# a caller's buffer, whatever the table file holds, so they are the only sizes used here.
OMRUCM_GUID_BUFFER_SIZE = 37
OMRUCM_SESSION_TYPE_BUFFER_SIZE = 260
OMRUCM_PATH_BUFFER_SIZE = 256
OMRUCM_KEY_NAME_BUFFER_SIZE = 39
OMRUCM_FRIENDLY_NAME_BUFFER_SIZE = 256
OMRUCM_COMMENT_BUFFER_SIZE = 4096
