"""The table between processes: two Python processes, and the omrucm tool beside Python."""

from __future__ import annotations

import shutil
import subprocess
import sys

import pytest

import omruconfmgr as cm
from omruconfmgr import ConflictTable, FlushMode, layout

A = "6A9F8A44-3C87-4A27-9D5E-2A5B7A0C1E01"
B = "6A9F8A44-3C87-4A27-9D5E-2A5B7A0C1E02"
C = "6A9F8A44-3C87-4A27-9D5E-2A5B7A0C1E03"

EDIT = """
import omruconfmgr as cm
with cm.ConflictTable() as t:
    t.add_handler(4, 1, "PANEL", "{guid}", chosen=True, comment="from {who}")
    print(t.flush(cm.FlushMode.{mode}))
"""


def test_another_python_process_edits_and_this_one_sees_it_on_its_next_read(machine, table: ConflictTable) -> None:
    assert table.chosen(4, 1, "PANEL") is None
    assert machine.python(EDIT.format(guid=A, who="child", mode="IF_UNCHANGED")).stdout == "False\n"
    assert table.chosen(4, 1, "PANEL") == A
    assert table.resources()[0].handlers[0].comments == "from child"


def test_this_process_flushes_and_a_waiting_process_sees_it_on_its_next_read(machine, table: ConflictTable) -> None:
    reader = subprocess.Popen(
        [sys.executable, "-c",
         "import omruconfmgr as cm, sys\n"
         "with cm.ConflictTable() as t:\n"
         "    for line in sys.stdin:\n"
         "        print(t.chosen(4, 1, 'PANEL'), flush=True)\n"],
        env=machine.environment(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        def ask() -> str:
            reader.stdin.write("?\n")
            reader.stdin.flush()
            return reader.stdout.readline()

        assert ask() == "None\n"
        table.add_handler(4, 1, "PANEL", B, chosen=True)
        assert ask() == "None\n", "unsaved changes stay in this process"
        table.flush()
        assert ask() == B + "\n"
    finally:
        reader.stdin.close()
        assert reader.wait(timeout=60) == 0


@pytest.mark.parametrize("mode, written", [
    (FlushMode.IF_UNCHANGED, None), (FlushMode.FORCE, B), (FlushMode.OR_RELOAD, A)])
def test_a_flush_after_another_process_wrote(machine, table: ConflictTable, mode: FlushMode, written) -> None:
    table.add_handler(4, 1, "PANEL", B, chosen=True)
    machine.python(EDIT.format(guid=A, who="child", mode="IF_UNCHANGED"))
    if written is None:
        with pytest.raises(cm.AnotherProcessWrote):
            table.flush(mode)
        assert table.dirty and table.chosen(4, 1, "PANEL") == B, "the changes stay unsaved"
        table.reload()
        assert table.chosen(4, 1, "PANEL") == A
        return
    assert table.flush(mode) is True
    assert not table.dirty
    assert f'clsid="{written}" userSpecified="1"'.encode() in machine.read_table()


def test_an_edit_by_the_tool_is_seen_from_python_and_back(machine, table: ConflictTable, tool) -> None:
    machine.install(A, "Vendor A")
    assert table.resources() == []
    result = tool("add", "4", "1", "panel", A.lower(), "--chosen", "--comment", "by the tool")
    assert result.returncode == 0, result.stderr
    assert table.chosen(4, 1, "PANEL") == A
    (resource,) = table.resources()
    assert resource.handlers[0].comments == "by the tool"
    table.set_enabled(B, False)
    table.preferred = A
    table.flush()
    assert tool("find", "4", "1", "PANEL").stdout.strip() == A
    assert f'"preferred": "{A}"' in tool("show", "--json").stdout
    assert f'<Disabled_Omru clsid="{B}" />'.encode() in machine.read_table()
    assert table.installed() == [cm.InstalledImplementation(A, "Vendor A")]
    # An edit of this process's that waits unsaved makes the tool's edit the later one.
    table.add_handler(9, 9, "PANEL", C)
    assert tool("disable", A).returncode == 0
    with pytest.raises(cm.AnotherProcessWrote):
        table.flush()


def table_with_comment(comment: str) -> bytes:
    return (f'<Conflicts storeConflictsOnly="no"><Resource interfaceType="4" interfaceNumber="1" '
            f'sessionType="PANEL"><Manager clsid="{A}" userSpecified="1" comments="{comment}" />'
            f'</Resource></Conflicts>').encode()


# A member of the group puts another table in place and gives it the old table's times.
SWAP = {
    # A small table renamed in over a long one.
    "renamed in": """
import os
path, new = {path!r}, {path!r} + ".swap"
with open(new, "wb") as f:
    f.write({content!r})
old = os.stat(path)
os.utime(new, ns=(old.st_atime_ns, old.st_mtime_ns))
os.rename(new, path)
""",
    # The table the member wrote last, rewritten in place to the same size.
    "rewritten in place": """
import os
path = {path!r}
old = os.stat(path)
with open(path, "r+b") as f:
    f.write({content!r})
os.utime(path, ns=(old.st_atime_ns, old.st_mtime_ns))
""",
}


@pytest.mark.parametrize("how, owner, new_comment", [
    ("renamed in", "root", "s"), ("rewritten in place", "nobody", "S" * 4095)], ids=["renamed in", "in place"])
def test_a_table_swapped_in_with_the_old_times_is_read_as_the_new_one(machine, how, owner, new_comment) -> None:
    # A long-lived reader holds a table with the longest comment; its next read must take the
    # other table whole, never the old one, whatever the file's times say.
    for path in (machine.root, machine.root / layout.DATA_FOLDER[0]):
        path.chmod(0o755)
    shutil.chown(machine.folder, "root", "nogroup")
    machine.folder.chmod(0o2775)
    machine.write_table(table_with_comment("L" * 4095))
    shutil.chown(machine.table_path, owner, "nogroup")
    machine.table_path.chmod(0o664)
    reader = subprocess.Popen(
        [sys.executable, "-c",
         "import omruconfmgr as cm, sys\n"
         "with cm.ConflictTable() as t:\n"
         "    for line in sys.stdin:\n"
         "        c = [h.comments for r in t.resources() for h in r.handlers]\n"
         "        print(' '.join(f'{x[:1]}{len(x)}' for x in c), flush=True)\n"],
        env=machine.environment(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        def ask() -> str:
            reader.stdin.write("?\n")
            reader.stdin.flush()
            return reader.stdout.readline()

        assert ask() == "L4095\n"
        before = machine.table_path.stat()
        swap = machine.python_as(SWAP[how].format(path=str(machine.table_path),
                                                  content=table_with_comment(new_comment)))
        assert swap.returncode == 0, swap.stderr
        after = machine.table_path.stat()
        assert after.st_mtime_ns == before.st_mtime_ns, "the new table carries the old times"
        assert ask() == f"{new_comment[0]}{len(new_comment)}\n"
    finally:
        reader.stdin.close()
        assert reader.wait(timeout=60) == 0, "the reader died"
