"""The write loop that every editing module shares: worked out again when another process
wrote first (never forced), bounded, and writing nothing in check mode, when nothing changes,
or when the result is refused."""

from __future__ import annotations

import os

import pytest
from fake_table import Disk, FakeTable
from omruconfmgr import layout

from ansible_collections.omru.confmgr.plugins.module_utils import confmgr
from ansible_collections.omru.confmgr.plugins.modules import choice, handler

A = "11111111-2222-3333-4444-555555555555"
B = "BBBBBBBB-2222-3333-4444-555555555555"
KEY = (1, 0, "PANEL")


@pytest.fixture
def machine(tmp_path, monkeypatch):
    """A data folder with a table file, and the table "file" the fakes share."""
    folder = tmp_path.joinpath(*layout.DATA_FOLDER)
    folder.mkdir(parents=True)
    (folder / layout.TABLE_FILE).write_bytes(b"<Conflicts />\r\n")
    monkeypatch.setenv("OMRU_COMMON_APPDATA", str(tmp_path))
    return Disk()


class Opened:
    """A factory of fake tables that records where the library would have looked."""

    def __init__(self, disk, **options):
        self.disk, self.options, self.tables, self.folders = disk, options, [], []

    def __call__(self):
        self.folders.append(os.environ.get("OMRU_COMMON_APPDATA"))
        table = FakeTable(self.disk, installed=(A, B), **self.options)
        self.tables.append(table)
        return table


def other_process(disk, times):
    """Before each of our first `times` writes, another process writes a handler of its own."""
    state = {"count": 0}

    def write():
        if state["count"] < times:
            state["count"] += 1
            other = FakeTable(disk)
            other.add_handler(9, state["count"], "PANEL", B, chosen=True)
            other.flush()
    return write


def test_a_write_refused_because_another_process_wrote_is_worked_out_again_on_its_table(machine):
    opened = Opened(machine, before_flush=other_process(machine, 2))
    outcome = confmgr.change_table(handler.plan(KEY, A, "bench", True), False, named={A}, factory=opened)
    assert outcome.changed
    table = opened.tables[0]
    assert table.flush_modes == [1, 1, 1]  # never FORCE
    keys = [(r["type"], r["number"]) for r in machine.state["resources"]]
    assert keys == [(9, 1), (9, 2), (1, 0)]  # both other writes kept, ours on top
    assert machine.writes == 3
    # What the outcome reports was worked out on the last table, not the first.
    assert [r["interfaceNumber"] for r in outcome.before["resources"]] == [1, 2]


def test_a_table_that_keeps_changing_is_given_up_without_a_write_of_ours(machine):
    opened = Opened(machine, before_flush=other_process(machine, 1000))
    with pytest.raises(confmgr.Refusal) as refused:
        confmgr.change_table(handler.plan(KEY, A, None, True), False, factory=opened, attempts=5)
    assert refused.value.status == "CM_WARN_NOTHING_WRITTEN"
    assert opened.tables[0].flush_modes == [1] * 5
    assert all(r["type"] == 9 for r in machine.state["resources"])
    assert not opened.tables[0].dirty and opened.tables[0].closed


@pytest.mark.parametrize("check_mode", [False, True])
def test_nothing_to_change_writes_nothing(machine, check_mode):
    table = FakeTable(machine)
    table.add_handler(*KEY, A, chosen=True, comment="kept")
    table.flush()
    writes = machine.writes
    opened = Opened(machine)
    outcome = confmgr.change_table(choice.plan(KEY, A, True), check_mode, factory=opened)
    assert not outcome.changed and machine.writes == writes
    assert opened.tables[0].flush_modes == [] and not opened.tables[0].dirty


def test_check_mode_works_on_a_copy_and_writes_nothing(machine):
    opened = Opened(machine)
    outcome = confmgr.change_table(handler.plan(KEY, A, "bench", True), True, factory=opened)
    assert outcome.changed and machine.writes == 0 and opened.tables[0].flush_modes == []
    assert opened.folders[0] != os.environ["OMRU_COMMON_APPDATA"]
    assert outcome.after["resources"][0]["handlers"] == [{"clsid": A, "userSpecified": 0, "comments": "bench"}]
    assert outcome.before == confmgr.empty_model()


def test_without_a_table_file_a_task_with_nothing_to_change_makes_none(machine, tmp_path):
    tmp_path.joinpath(*layout.DATA_FOLDER, layout.TABLE_FILE).unlink()
    opened = Opened(machine)
    outcome = confmgr.change_table(handler.plan(KEY, A, None, False), False, factory=opened)
    assert not outcome.changed
    # Only a copy was opened: the library never made the default table on the machine.
    assert opened.folders and all(folder != str(tmp_path) for folder in opened.folders)


@pytest.mark.parametrize("force", [False, True])
def test_an_implementation_that_is_not_installed_is_refused_before_any_edit_unless_forced(machine, force):
    missing = "CCCCCCCC-2222-3333-4444-555555555555"
    edits = []
    opened = Opened(machine)

    def edit(table, before):
        edits.append(before)
        table.add_handler(*KEY, missing)

    if force:
        assert confmgr.change_table(edit, False, require_installed={missing}, force=True, factory=opened).changed
        return
    with pytest.raises(confmgr.Refusal) as refused:
        confmgr.change_table(edit, False, require_installed={missing.lower()}, factory=opened)
    assert missing in refused.value.message and "force: true" in refused.value.message
    assert edits == [] and machine.writes == 0


def test_a_refused_result_is_never_written(machine):
    opened = Opened(machine)

    def verify(after):
        raise confmgr.Refusal("no")

    with pytest.raises(confmgr.Refusal):
        confmgr.change_table(handler.plan(KEY, A, None, True), False, factory=opened, verify=verify)
    assert machine.writes == 0 and not opened.tables[0].dirty


def test_a_new_comment_alone_is_written_with_the_handlers_and_resources_in_their_order(machine):
    table = FakeTable(machine)
    table.add_handler(*KEY, B, chosen=True, comment="chosen")
    table.add_handler(*KEY, A, comment="old")
    table.add_handler(6, 0, "PROBE", A)
    table.flush()
    outcome = confmgr.change_table(handler.plan(KEY, A, "new", True), False, factory=Opened(machine))
    assert outcome.changed
    assert [[(h["clsid"], h["mark"], h["comments"]) for h in r["handlers"]] for r in machine.state["resources"]] == [
        [(B, 1, "chosen"), (A, 0, "new")], [(A, 0, "")]]


def test_clearing_a_choice_keeps_the_comment_the_library_would_overwrite(machine):
    table = FakeTable(machine)
    table.add_handler(*KEY, A, chosen=True, comment="bench DMM")
    table.flush()
    confmgr.change_table(choice.plan(KEY, None, False), False, factory=Opened(machine))
    assert machine.state["resources"][0]["handlers"] == [{"clsid": A, "mark": 0, "comments": "bench DMM"}]
