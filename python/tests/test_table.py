"""Every wrapper against the built library, on a throwaway machine."""

from __future__ import annotations

import pytest

import omruconfmgr
from omruconfmgr import ConflictTable, FlushMode, Handler, InstalledImplementation, ResourceKey, Status, _library

A = "6a9f8a44-3c87-4a27-9d5e-2a5b7a0c1e01"
B = "6a9f8a44-3c87-4a27-9d5e-2a5b7a0c1e02"
C = "6a9f8a44-3c87-4a27-9d5e-2a5b7a0c1e03"
DEFAULT_TABLE = b'<Conflicts storeConflictsOnly="no" />\r\n'


def test_exports_are_all_declared() -> None:
    library = _library.load_library()
    assert len(_library.EXPORTS) == 24
    for name in _library.EXPORTS:
        assert getattr(library, name).restype is not None


def test_the_loading_plumbing_is_internal_and_still_reachable() -> None:
    public = set(omruconfmgr.__all__)
    for name in ("EXPORTS", "Library", "library_path", "load_library"):
        assert name not in public
        with pytest.warns(DeprecationWarning, match=name):
            assert getattr(omruconfmgr, name) is getattr(_library, name)
    with pytest.raises(AttributeError):
        omruconfmgr.no_such_name


def test_lifetime_as_context_manager_and_without(machine) -> None:
    with ConflictTable() as table:
        assert table.opened_status == Status.CM_SUCCESS
        assert table.path == str(machine.table_path)
        assert not table.dirty
        assert machine.read_table() == DEFAULT_TABLE
        table.add_handler(0, 0, "panel", A, chosen=True)
    assert table.closed
    # The last close wrote the unsaved change.
    assert b'clsid="' + A.upper().encode() + b'"' in machine.read_table()
    with pytest.raises(omruconfmgr.NotInitialized):
        table.resources()

    table = ConflictTable()
    second = ConflictTable()  # a second reference of the same process
    table.close()
    assert second.chosen(0, 0, "PANEL") == A.upper()
    second.close()
    second.close()  # holds none any more: nothing happens
    with table:  # reopened by the with block
        assert table.chosen(0, 0, "panel") == A.upper()


def test_a_with_block_ended_by_an_exception_writes_nothing(machine) -> None:
    with pytest.raises(RuntimeError):
        with ConflictTable() as table:
            table.add_handler(0, 0, "PANEL", A)
            raise RuntimeError("cut short")
    assert machine.read_table() == DEFAULT_TABLE
    outer = ConflictTable()
    with pytest.raises(RuntimeError):
        with ConflictTable() as table:
            table.add_handler(0, 0, "PANEL", A)
            raise RuntimeError("not the last reference")
    assert outer.dirty, "another reference of the process keeps the shared table"
    outer.close()
    assert A.upper().encode() in machine.read_table()


def test_reads(machine, table: ConflictTable) -> None:
    machine.write_table(f"""<Conflicts storeConflictsOnly="yes" preferredOmru="{B.lower()}">
  <Resource interfaceType="1" interfaceNumber="3" sessionType="PANEL">
    <Manager clsid="{A}" userSpecified="0" comments="first" />
    <Manager clsid="{B}" userSpecified="2" comments="second" />
    <Manager clsid="{C}" userSpecified="1" comments="" />
  </Resource>
  <Resource interfaceType="7" interfaceNumber="0" sessionType="STREAM">
    <Manager clsid="{C}" userSpecified="0" comments="" />
  </Resource>
  <Disabled_Omru clsid="{C}" />
</Conflicts>""")
    resources = table.resources()
    assert [r.key for r in resources] == [ResourceKey(1, 3, "PANEL"), ResourceKey(7, 0, "STREAM")]
    assert resources[0].handlers == (
        Handler(A, 0, "first", False), Handler(B, 2, "second", True), Handler(C, 1, "", False))
    assert resources[0].chosen == Handler(B, 2, "second", True)
    assert resources[1].chosen is None
    assert table.resource(1) == resources[1]
    assert table.resource_count() == 2
    assert table.chosen(*resources[0].key) == B
    assert table.chosen(1, 3, "panel") == B
    assert table.chosen(7, 0, "STREAM") is None
    assert table.chosen(9, 9, "PANEL") is None
    assert table.preferred == B.lower()  # as stored
    assert table.store_conflicts_only
    assert not table.is_enabled(C.lower())
    assert table.is_enabled(A)
    assert not table.dirty, "reading leaves the table as it was"
    assert str(resources[0].key) == "1 3 PANEL"


def test_handler_edits_stay_in_memory_until_flushed(machine, table: ConflictTable) -> None:
    table.add_handler(1, 2, "panel", A, comment="lab 4")
    table.add_handler(1, 2, "PANEL", B, chosen=True)
    table.add_handler(5, 0, "stream", A)
    table.add_handler(6, 0, "port", C)
    assert table.dirty
    assert machine.read_table() == DEFAULT_TABLE
    assert [r.key for r in table.resources()] == [
        ResourceKey(1, 2, "PANEL"), ResourceKey(5, 0, "STREAM"), ResourceKey(6, 0, "PORT")]

    table.add_handler(1, 2, "PANEL", A, chosen=0xFFFF)  # a raw mark: clears B's
    assert [(h.clsid, h.user_specified, h.chosen) for h in table.resource(0).handlers] == [
        (A.upper(), 0xFFFF, True), (B.upper(), 0, False)]
    table.remove_handler(1, 2, "PANEL", B)
    table.remove_handler(1, 2, "PANEL", C)  # not there: nothing happens
    table.remove_implementation(A)  # empties 1 2 PANEL and 5 0 STREAM
    assert [r.key for r in table.resources()] == [ResourceKey(6, 0, "PORT")]
    table.remove_resource(0)
    assert table.resources() == []
    with pytest.raises(omruconfmgr.NotFound):
        table.remove_resource(0)

    table.add_handler(1, 1, "PANEL", A)
    table.add_handler(2, 2, "PANEL", A)
    table.add_handler(2, 2, "PANEL", B)
    table.store_conflicts_only = True  # prunes 1 1 PANEL at once
    assert [r.key for r in table.resources()] == [ResourceKey(2, 2, "PANEL")]
    table.store_conflicts_only = False
    assert not table.store_conflicts_only

    assert table.flush() is False
    assert not table.dirty
    written = machine.read_table()
    assert b'storeConflictsOnly="no"' in written and b'interfaceNumber="2"' in written
    table.clear_resources()
    assert table.resources() == [] and table.dirty
    assert table.flush(FlushMode.FORCE) is False
    assert table.flush() is False, "nothing to write"


def test_disabled_and_preferred(table: ConflictTable) -> None:
    assert table.preferred is None
    table.add_handler(0, 0, "PANEL", A)
    table.preferred = A.lower()
    assert table.preferred == A.upper()
    table.set_enabled(A, False)
    assert not table.is_enabled(A)
    assert table.preferred is None and table.resources() == [], "disabling takes handlers and mark away"
    with pytest.raises(omruconfmgr.SetupFailed):
        table.add_handler(0, 0, "PANEL", A)
    with pytest.raises(omruconfmgr.SetupFailed):
        table.preferred = A
    table.set_enabled(A, True)
    assert table.is_enabled(A)
    table.preferred = A
    assert table.preferred == A.upper()


def test_reload_and_clear(machine, table: ConflictTable) -> None:
    table.add_handler(0, 0, "PANEL", A)
    table.reload()
    assert not table.dirty and table.resources() == []
    table.add_handler(0, 0, "PANEL", A)
    table.flush()
    table.clear()
    assert table.dirty and table.resources() == []
    table.reload()
    assert len(table.resources()) == 1
    machine.write_table("<not a table")
    table.reload()  # the default table, dirty, in place of a file that does not load
    assert table.dirty and table.resources() == []
    assert machine.read_table() == b"<not a table", "a reload never writes"


def test_installed(machine, table: ConflictTable) -> None:
    assert table.installed() == [], "a missing key: nothing is installed"
    with pytest.raises(omruconfmgr.NotFound):
        table.installed_count()
    machine.install(B, "Vendor B")
    machine.install(A)  # no default value: the key name stands in
    machine.install("x" * 39, "too long to list")
    assert table.installed_count() == 3
    assert table.installed() == [InstalledImplementation(A, A), InstalledImplementation(B, "Vendor B")]


def test_text_bytes_that_are_not_utf8_go_back_unchanged(machine, table: ConflictTable) -> None:
    # A Latin-1 byte (0xE9) beside UTF-8 text (U+00B5), as another program may write them.
    machine.write_table(b'<Conflicts storeConflictsOnly="no"><Resource interfaceType="0" interfaceNumber="0" '
                        b'sessionType="PANEL"><Manager clsid="' + A.encode() + b'" userSpecified="0" '
                        b'comments="caf\xe9 \xc2\xb5s" /></Resource></Conflicts>')
    comment = table.resources()[0].handlers[0].comments
    assert comment == "caf\udce9 \u00b5s"  # the Latin-1 byte kept, the UTF-8 text decoded
    table.add_handler(0, 0, "PANEL", B, comment=comment)
    table.add_handler(0, 0, "PANEL", C, comment=b"raw \xff")
    table.flush()
    stored = machine.read_table()
    assert stored.count(b'comments="caf\xe9 \xc2\xb5s"') == 2
    assert [h.comments for h in table.resources()[0].handlers][2] == "raw \udcff"
    with pytest.raises(ValueError):
        table.add_handler(0, 0, "PANEL", B, comment="cut\0short")


@pytest.mark.parametrize("arguments", [(-1, 0), (0, 0x10000), (True, 1 << 20)])
def test_sixteen_bit_arguments_out_of_range_are_refused(table: ConflictTable, arguments) -> None:
    with pytest.raises(ValueError):
        table.add_handler(arguments[0], arguments[1], "PANEL", A)
    assert not table.dirty


def test_comments_come_back_whole_up_to_the_header_bound(machine, table: ConflictTable) -> None:
    def stored(comment: str) -> str:
        return (f'<Conflicts storeConflictsOnly="no"><Resource interfaceType="0" interfaceNumber="0" '
                f'sessionType="PANEL"><Manager clsid="{A}" userSpecified="1" comments="{comment}" />'
                f'</Resource></Conflicts>')

    longest = "s" * 4095
    machine.write_table(stored(longest))
    assert table.resources()[0].handlers[0].comments == longest
    # A longer one is refused, and one that another program stored is not read.
    with pytest.raises(omruconfmgr.SystemFailure):
        table.add_handler(0, 0, "PANEL", B, comment="a" * 4096)
    assert not table.dirty
    machine.write_table(stored("o" * 4096))
    with pytest.raises(omruconfmgr.SystemFailure):
        table.resources()
    # A dirty table holds this process's comments too, longer than the file it came from.
    machine.write_table(stored("short"))
    long_added = "a" * 4095
    table.add_handler(0, 0, "PANEL", B, comment=long_added)
    table.add_handler(3, 0, "PANEL", C, comment="short")
    assert [h.comments for r in table.resources() for h in r.handlers] == ["short", long_added, "short"]
    assert table.resource(0).handlers[1].comments == long_added
    # Another process shortens the file meanwhile: the dirty table keeps its own content.
    machine.write_table(DEFAULT_TABLE)
    assert len(table.resources()) == 2
    table.reload()
    assert table.resources() == []
