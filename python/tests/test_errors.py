"""Every status the exports can return, as the package hands it on: errors raise their
family's exception with value and catalogue name, warnings come back as values."""

from __future__ import annotations

import ctypes
import os
import pickle
import shutil
import stat
import subprocess
import sys

import pytest

import omruconfmgr as cm
from omruconfmgr import ConflictTable, FlushMode, Status, _library

A = "6a9f8a44-3c87-4a27-9d5e-2a5b7a0c1e01"

CATALOGUE = [
    (Status.CM_SUCCESS, 0x00000000, None),
    (Status.CM_WARN_TABLE_NOT_SAVED, 0x3FFF0077, None),
    (Status.CM_WARN_NOTHING_WRITTEN, 0x3FFF0082, None),
    (Status.CM_ERROR_SYSTEM, 0xBFFF0000, cm.SystemFailure),
    (Status.CM_ERROR_NOT_INITIALIZED, 0xBFFF000E, cm.NotInitialized),
    (Status.CM_ERROR_NOT_FOUND, 0xBFFF0011, cm.NotFound),
    (Status.CM_ERROR_INVALID_GUID, 0xBFFF0012, cm.InvalidGuid),
    (Status.CM_ERROR_CLOSE_FAILED, 0xBFFF0016, cm.CloseFailed),
    (Status.CM_ERROR_SETUP, 0xBFFF003A, cm.SetupFailed),
    (Status.CM_ERROR_ALLOC, 0xBFFF003C, cm.OutOfMemory),
    (Status.CM_ERROR_NULL_ARGUMENT, 0xBFFF0071, cm.NullArgument),
    (Status.CM_ERROR_INVALID_MODE, 0xBFFF0091, cm.InvalidMode),
    (Status.CM_ERROR_FILE_ACCESS, 0xBFFF00A1, cm.FileAccess),
]


@pytest.mark.parametrize("status, bits, family", CATALOGUE, ids=[s.name for s, _, _ in CATALOGUE])
def test_catalogue(status: Status, bits: int, family: type[cm.ConflictTableError] | None) -> None:
    assert status & 0xFFFFFFFF == bits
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
    # Root writes any file, so the table is made read-only for nobody, who runs the child
    # from copies of the package and the library that it may read.
    private = machine.base / "nobody"
    shutil.copytree(os.path.dirname(cm.__file__), private / "omruconfmgr")
    shutil.copy(_library.library_path(), private / "libomruConfMgr.so.1")
    for path in [*private.rglob("*"), private]:
        path.chmod(path.stat().st_mode | stat.S_IROTH | stat.S_IXOTH)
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
    env = machine.environment()
    env.update(PYTHONPATH=str(private), OMRUCONFMGR_LIBRARY=str(private / "libomruConfMgr.so.1"))
    result = subprocess.run(
        ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", sys.executable, "-c", child],
        env=env, capture_output=True, text=True, timeout=60)
    assert (result.stdout, result.returncode) == ("CM_ERROR_CLOSE_FAILED\n", 0), result.stderr
    assert machine.read_table() == b'<Conflicts storeConflictsOnly="no" />'
