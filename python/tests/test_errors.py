"""Every status the exports can return, as the package hands it on: errors raise their
family's exception with value and catalogue name, warnings come back as values. (The
values themselves are checked against the header in test_header.py.)"""

from __future__ import annotations

import ctypes
import errno
import json
import os
import pickle
import shutil

import pytest

import omruconfmgr as cm
from omruconfmgr import ConflictTable, FlushMode, Status, _library, layout

A = "6a9f8a44-3c87-4a27-9d5e-2a5b7a0c1e01"

FAMILIES = {
    Status.CM_SUCCESS: None,
    Status.CM_WARN_TABLE_NOT_SAVED: None,
    Status.CM_WARN_NOTHING_WRITTEN: None,
    Status.CM_ERROR_SYSTEM: cm.SystemFailure,
    Status.CM_ERROR_NOT_INITIALIZED: cm.NotInitialized,
    Status.CM_ERROR_NOT_FOUND: cm.NotFound,
    Status.CM_ERROR_INVALID_GUID: cm.InvalidGuid,
    Status.CM_ERROR_CLOSE_FAILED: cm.CloseFailed,
    Status.CM_ERROR_SETUP: cm.SetupFailed,
    Status.CM_ERROR_ALLOC: cm.OutOfMemory,
    Status.CM_ERROR_NULL_ARGUMENT: cm.NullArgument,
    Status.CM_ERROR_INVALID_MODE: cm.InvalidMode,
    Status.CM_ERROR_FILE_ACCESS: cm.FileAccess,
}


@pytest.mark.parametrize("status", list(Status), ids=lambda s: s.name)
def test_catalogue(status: Status) -> None:
    family = FAMILIES[status]
    assert cm.status_name(status) == status.name
    if family is None:
        assert cm.check(int(status)) == status, "warnings are values"
        return
    with pytest.raises(family) as raised:
        cm.check(int(status), "what failed")
    error = raised.value
    assert isinstance(error, cm.ConflictTableError)
    assert (error.status, error.name) == (status, status.name)
    assert str(error) == f"what failed ({status.name})"
    assert pickle.loads(pickle.dumps(error)).name == status.name
    assert (error.path, error.errno, error.strerror) == (None, None, None)


def test_unknown_status_and_the_refusal() -> None:
    error = cm.error_for(-12345)
    assert type(error) is cm.ConflictTableError and error.name == "status 0xFFFFCFC7"
    assert type(cm.error_for(Status.CM_WARN_NOTHING_WRITTEN)) is cm.AnotherProcessWrote
    assert issubclass(cm.NotFound, LookupError) and issubclass(cm.InvalidGuid, ValueError)


def test_a_write_error_keeps_its_cause_through_pickle() -> None:
    error = cm.error_for(Status.CM_ERROR_FILE_ACCESS, "may not write /t", path="/t", errno=errno.EACCES)
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is cm.FileAccess and str(copy) == "may not write /t (CM_ERROR_FILE_ACCESS)"
    assert (copy.path, copy.errno, copy.strerror) == ("/t", errno.EACCES, os.strerror(errno.EACCES))


# ---- Each status from the real library -----------------------------------------------------

def test_not_initialized_and_close_failed_from_raw_calls(machine) -> None:
    library = _library.load_library()
    flag = ctypes.c_uint16(7)
    with pytest.raises(cm.NotInitialized):
        cm.check(library.OMRUCM_GetIsDirty(ctypes.byref(flag)))
    with pytest.raises(cm.CloseFailed):
        cm.check(library.OMRUCM_Close())


def test_null_argument_from_a_raw_call(table: ConflictTable) -> None:
    library = _library.load_library()
    with pytest.raises(cm.NullArgument):
        cm.check(library.OMRUCM_GetResourceCount(None))


@pytest.mark.parametrize("call", [
    lambda t: t.is_enabled("1234"),
    lambda t: t.set_enabled("{" + A + "}", False),
    lambda t: t.add_handler(0, 0, "PANEL", A[:-1]),
    lambda t: t.remove_handler(0, 0, "PANEL", "not a guid"),
    lambda t: t.remove_implementation(""),
    lambda t: setattr(t, "preferred", A + "0"),
])
def test_invalid_guid(table: ConflictTable, call) -> None:
    with pytest.raises(cm.InvalidGuid) as raised:
        call(table)
    assert raised.value.status == Status.CM_ERROR_INVALID_GUID
    assert not table.dirty, "a refused edit leaves the table clean"


def test_not_found(table: ConflictTable) -> None:
    for call in (lambda: table.remove_resource(0), lambda: table.resource(3), table.installed_count):
        with pytest.raises(cm.NotFound):
            call()


def test_setup_missing_data_folder(machine) -> None:
    shutil.rmtree(machine.folder)
    with pytest.raises(cm.SetupFailed) as raised:
        ConflictTable()
    assert raised.value.name == "CM_ERROR_SETUP"


def test_file_access(machine, monkeypatch) -> None:
    monkeypatch.setenv("OMRU_COMMON_APPDATA", "relative/folder")
    with pytest.raises(cm.FileAccess):
        ConflictTable()
    monkeypatch.setenv("OMRU_COMMON_APPDATA", str(machine.root))
    # A folder in the table's place: it does not load and cannot be replaced.
    machine.table_path.mkdir()
    table = ConflictTable()
    assert table.opened_status == Status.CM_WARN_TABLE_NOT_SAVED, "a warning, returned"
    assert table.dirty
    with pytest.raises(cm.FileAccess):
        table.flush(FlushMode.FORCE)
    # The default table stays unsaved, and the last close cannot write it either.
    with pytest.raises(cm.CloseFailed):
        table.close()
    assert table.closed


def test_system_failure(machine, table: ConflictTable) -> None:
    with pytest.raises(cm.SystemFailure):
        table.add_handler(0, 0, "S" * 260, A)
    assert not table.dirty
    table.add_handler(0, 0, "S" * 259, A)  # the longest that a query can hand back
    table.reload()
    machine.write_table(f'<Conflicts storeConflictsOnly="no" preferredOmru="{A}-0000">'
                        f'<Resource interfaceType="x" interfaceNumber="0" sessionType="PANEL">'
                        f'<Manager clsid="{A}" userSpecified="1" /></Resource></Conflicts>')
    with pytest.raises(cm.SystemFailure) as raised:
        table.resources()
    assert "resource 0" in str(raised.value)
    with pytest.raises(cm.SystemFailure):
        table.preferred
    assert not table.dirty


def test_invalid_mode_and_another_process_wrote(machine, table: ConflictTable) -> None:
    table.add_handler(0, 0, "PANEL", A)
    machine.write_table('<Conflicts storeConflictsOnly="yes" />')
    with pytest.raises(cm.InvalidMode):
        table.flush(7)
    with pytest.raises(cm.AnotherProcessWrote) as raised:
        table.flush()
    assert raised.value.status == Status.CM_WARN_NOTHING_WRITTEN
    assert table.dirty, "the changes stay unsaved"
    assert machine.read_table() == b'<Conflicts storeConflictsOnly="yes" />'
    assert table.flush(FlushMode.OR_RELOAD) is True
    assert not table.dirty and table.store_conflicts_only and table.resources() == []


def test_close_failed_when_the_last_close_cannot_write(machine) -> None:
    # Root writes any file, so the table is made read-only for nobody, who owns it.
    machine.write_table('<Conflicts storeConflictsOnly="no" />')
    for path in (machine.root, machine.root / layout.DATA_FOLDER[0], machine.folder):
        path.chmod(0o755)
    os.chown(machine.folder, 65534, 65534)
    os.chown(machine.table_path, 65534, 65534)
    machine.table_path.chmod(0o444)
    child = (
        "import omruconfmgr as cm\n"
        "t = cm.ConflictTable()\n"
        "t.add_handler(0, 0, 'PANEL', '" + A + "')\n"
        "try:\n"
        "    t.close()\n"
        "except cm.CloseFailed as e:\n"
        "    print(e.name)\n"
        "    print(e.path, e.errno)\n")
    result = machine.python_as(child)
    assert (result.stdout, result.returncode) == (
        f"CM_ERROR_CLOSE_FAILED\n{machine.table_path} {errno.EACCES}\n", 0), result.stderr
    assert machine.read_table() == b'<Conflicts storeConflictsOnly="no" />'


# ---- A refused write says why, and what gets this account in ----------------------------

REFUSED = """
import json, omruconfmgr as cm
t = cm.ConflictTable()
t.add_handler(0, 0, 'PANEL', '""" + A + """')
seen = []
for call in (t.flush, t.close):
    try:
        call()
    except cm.ConflictTableError as e:
        seen.append([type(e).__name__, e.message, e.path, e.errno, e.strerror])
print(json.dumps(seen))
"""

NEEDS = "edits need membership of the group {group} that owns the data folder"


@pytest.mark.parametrize("folder_group, folder_mode, table_owner, table_mode, process_group, refused, remedy", [
    # Outside the group: an administrator adds the account.
    ("daemon", 0o2775, "root:daemon", 0o664, "nogroup", "table",
     NEEDS + "; ask an administrator: adduser nobody {group}, then log in again"),
    # In the group database (nobody's own group), not in this session's groups.
    ("nogroup", 0o2775, "root:nogroup", 0o664, "daemon", "table",
     NEEDS + "; nobody was added to it after this session began: log in again or use newgrp {group}"),
    # A member, but the table lacks the group's rights.
    ("nogroup", 0o2775, "root:root", 0o644, "nogroup", "table",
     "edits need write access for the group {group} that owns the data folder; "
     "ask an administrator: omrucm setup --group {group}"),
    # A folder that no group may write: membership would not help.
    ("nogroup", 0o755, "root:nogroup", 0o664, "nogroup", "folder",
     "the data folder lets no group edit the table; ask an administrator to set the machine up: "
     "omrucm setup --group NAME"),
], ids=["not a member", "added after login", "table without the group's rights", "folder not shared"])
def test_a_refused_write_names_the_file_the_group_and_the_remedy(
        machine, folder_group, folder_mode, table_owner, table_mode, process_group, refused, remedy) -> None:
    original = b'<Conflicts storeConflictsOnly="no" />\r\n'
    machine.write_table(original)
    for path in (machine.root, machine.root / layout.DATA_FOLDER[0]):
        path.chmod(0o755)
    shutil.chown(machine.folder, "root", folder_group)
    machine.folder.chmod(folder_mode)
    owner, group = table_owner.split(":")
    shutil.chown(machine.table_path, owner, group)
    machine.table_path.chmod(table_mode)

    result = machine.python_as(REFUSED, group=process_group)
    assert result.returncode == 0, result.stderr
    path = str(machine.table_path if refused == "table" else machine.folder)
    message = f"may not write {path} (permission denied): " + remedy.format(group=folder_group)
    cause = [message, path, errno.EACCES, os.strerror(errno.EACCES)]
    assert json.loads(result.stdout) == [["FileAccess", *cause], ["CloseFailed", *cause]]
    assert machine.read_table() == original
