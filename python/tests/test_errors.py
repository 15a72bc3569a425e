"""Every status the exports can return, as the package hands it on: errors raise their
family's exception with value and catalogue name, warnings come back as values. (The
values themselves are checked against the header in test_header.py.)"""

from __future__ import annotations

import ctypes
import os
import pickle
import shutil

import pytest

import omruconfmgr as cm
from omruconfmgr import ConflictTable, FlushMode, Status, _library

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


def test_unknown_status_and_the_refusal() -> None:
    error = cm.error_for(-12345)
    assert type(error) is cm.ConflictTableError and error.name == "status 0xFFFFCFC7"
    assert type(cm.error_for(Status.CM_WARN_NOTHING_WRITTEN)) is cm.AnotherProcessWrote
    assert issubclass(cm.NotFound, LookupError) and issubclass(cm.InvalidGuid, ValueError)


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
    for path in (machine.root, machine.root / "Kestrune", machine.folder):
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
        "    print(e.name)\n")
    result = machine.python_as(child)
    assert (result.stdout, result.returncode) == ("CM_ERROR_CLOSE_FAILED\n", 0), result.stderr
    assert machine.read_table() == b'<Conflicts storeConflictsOnly="no" />'

