"""Why a write of the table failed, as a person at the machine can act on it.

The library answers a refused write with CM_ERROR_FILE_ACCESS alone. The table and the data
folder are then asked, as the omrucm tool asks them, which of the two this account may not
write and why; the answer names the data folder's group and what gets this account into it.
Nothing here opens the table: access checks and file status only.
"""

from __future__ import annotations

import ctypes
import errno as errors
import os
import stat
import sys
from dataclasses import dataclass


@dataclass(frozen=True)
class Refusal:
    path: str
    """The file or folder that this account may not write."""
    errno: int | None
    """The system's reason; None when neither was refused and the write failed otherwise."""
    message: str


def refused_write(table_path: str) -> Refusal:
    """Explains a failed write of the table file at table_path."""
    folder = os.path.dirname(table_path) or "."
    # The table first: an account outside the group may write neither, and the table is what
    # it meant to write.
    for path in (table_path, folder):
        error = _write_refused(path)
        if error is not None:
            return Refusal(path, error, _message(path, folder, error))
    return Refusal(table_path, None, f"cannot write the table file {table_path}")


if sys.platform.startswith("linux"):
    _AT_FDCWD = -100
    _AT_EACCESS = 0x200
    _libc = ctypes.CDLL(None, use_errno=True)
    _faccessat = _libc.faccessat
    _faccessat.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
    _faccessat.restype = ctypes.c_int

    def _write_refused(path: str) -> int | None:
        # The effective ids and groups decide, as they do for the library's own writes; a
        # missing table is no refusal (the folder decides whether one can be made).
        if _faccessat(_AT_FDCWD, os.fsencode(path), os.W_OK, _AT_EACCESS) == 0:
            return None
        error = ctypes.get_errno()
        return None if error == errors.ENOENT else error
else:
    def _write_refused(path: str) -> int | None:
        if not os.path.exists(path) or os.access(path, os.W_OK):
            return None
        return errors.EACCES


def _reason(error: int) -> str:
    reason = os.strerror(error)
    return reason[:1].lower() + reason[1:]


def _message(path: str, folder: str, error: int) -> str:
    refused = f"may not write {path} ({_reason(error)})"
    if error != errors.EACCES or sys.platform == "win32" or os.geteuid() == 0:
        return refused  # a read-only or immutable file, or root: no membership helps
    try:
        import grp
        import pwd
    except ImportError:
        return refused
    try:
        info = os.stat(folder)
    except OSError:
        return refused
    try:
        group = grp.getgrgid(info.st_gid)
        group_name, members = group.gr_name, group.gr_mem
    except KeyError:
        group_name, members = str(info.st_gid), []
    try:
        account = pwd.getpwuid(os.geteuid())
        user, primary = account.pw_name, account.pw_gid
    except KeyError:
        user, primary = str(os.geteuid()), None
    if not info.st_mode & stat.S_IWGRP:
        return (f"{refused}: the data folder lets no group edit the table; ask an administrator "
                f"to set the machine up: omrucm setup --group NAME")
    if info.st_gid == os.getegid() or info.st_gid in os.getgroups():
        # A member already: the file itself lacks the group's rights (written by hand, or by
        # a member since removed); setup hands it back to the group.
        return (f"{refused}: edits need write access for the group {group_name} that owns the "
                f"data folder; ask an administrator: omrucm setup --group {group_name}")
    needs = f"{refused}: edits need membership of the group {group_name} that owns the data folder"
    if user in members or primary == info.st_gid:
        # The group database has the account, this process's groups do not: they were fixed
        # at login.
        return f"{needs}; {user} was added to it after this session began: log in again or use newgrp {group_name}"
    return f"{needs}; ask an administrator: adduser {user} {group_name}, then log in again"
