"""ansible-playbook with omru.confmgr against three Debian machines: each module changes on
its first run, changes nothing on its second, writes nothing in check mode, shows the change
in its diff, fails on a machine that lacks an implementation while the others go on; a
document rolled out one machine at a time leaves every table equal to it."""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
from dataclasses import dataclass, field
from typing import Callable

import pytest
from conftest import (
    BRIGHTLINE,
    CORVID,
    DATA,
    DUNMORE,
    FENWICK,
    HOSTS,
    KESTRUNE,
    Lab,
    exported,
    omrucm,
    root,
    stamp,
    table_file,
    unified,
)

README = os.path.join(os.path.dirname(__file__), "..", "..", "..", "README.md")
ROLLOUT = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "rollout.yml")
COPY = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "copy-choices.yml")

DOCUMENT = {
    "format": "omrucm-export",
    "formatVersion": 1,
    "storeConflictsOnly": False,
    "preferred": KESTRUNE,
    "disabled": [FENWICK],
    "resources": [
        {"interfaceType": 1, "interfaceNumber": 0, "sessionType": "PANEL",
         "handlers": [{"clsid": DUNMORE, "userSpecified": 0, "comments": "spare"},
                      {"clsid": KESTRUNE, "userSpecified": 1, "comments": "bench DMM"}]},
        {"interfaceType": 6, "interfaceNumber": 0, "sessionType": "PROBE",
         "handlers": [{"clsid": DUNMORE, "userSpecified": 1, "comments": "caf\u00e9 \u00b5A"}]},
        {"interfaceType": 7, "interfaceNumber": 3, "sessionType": "PANEL",
         "handlers": [{"clsid": KESTRUNE, "userSpecified": 0, "comments": {"hex": "FFFE"}}]},
    ],
}
KEY = {"interface_type": 1, "interface_number": 0, "session_type": "panel"}


@dataclass
class Case:
    name: str
    module: str
    args: dict
    setup: list = field(default_factory=list)
    added: str = ""  # a line the diff adds
    removed: str = ""  # a line the diff removes
    then: Callable[[dict], None] | None = None  # a check of the exported table afterwards


def handler_order(table: dict) -> None:
    handlers = table["resources"][0]["handlers"]
    assert [(h["clsid"], h["userSpecified"], h["comments"]) for h in handlers] == [
        (DUNMORE, 1, "chosen by hand"), (KESTRUNE, 0, "bench DMM, calibrated")]
    assert [r["sessionType"] for r in table["resources"]] == ["PANEL", "PROBE"]


def chosen_keeps_comment(table: dict) -> None:
    handlers = {h["clsid"]: h for h in table["resources"][0]["handlers"]}
    assert handlers[KESTRUNE]["userSpecified"] == 1 and handlers[KESTRUNE]["comments"] == "keep me"
    assert handlers[DUNMORE]["userSpecified"] == 0


def equals_document(table: dict) -> None:
    assert table == DOCUMENT


CASES = [
    Case("handler added", "omru.confmgr.handler", dict(KEY, guid=KESTRUNE, comment="bench DMM"),
         added='"comments": "bench DMM"'),
    Case("handler's comment alone changed, order kept", "omru.confmgr.handler",
         dict(KEY, guid=KESTRUNE, comment="bench DMM, calibrated"),
         setup=[["add", "1", "0", "PANEL", DUNMORE, "--chosen", "--comment", "chosen by hand"],
                ["add", "1", "0", "PANEL", KESTRUNE, "--comment", "bench DMM"],
                ["add", "6", "0", "PROBE", DUNMORE]],
         added='"comments": "bench DMM, calibrated"', then=handler_order),
    Case("handler removed with its resource", "omru.confmgr.handler", dict(KEY, guid=KESTRUNE, state="absent"),
         setup=[["add", "1", "0", "PANEL", KESTRUNE]], removed='"sessionType": "PANEL"'),
    Case("choice made, the handler's comment kept", "omru.confmgr.choice", dict(KEY, guid=KESTRUNE),
         setup=[["add", "1", "0", "PANEL", KESTRUNE, "--comment", "keep me"],
                ["add", "1", "0", "PANEL", DUNMORE, "--chosen"]],
         added='"userSpecified": 1', then=chosen_keeps_comment),
    Case("choice cleared", "omru.confmgr.choice", dict(KEY, state="absent"),
         setup=[["add", "1", "0", "PANEL", KESTRUNE, "--chosen"]], added='"userSpecified": 0'),
    Case("implementation disabled", "omru.confmgr.implementation", {"guid": DUNMORE, "state": "disabled"},
         setup=[["add", "1", "0", "PANEL", DUNMORE, "--chosen"]], added=f'"{DUNMORE}"'),
    Case("implementation enabled", "omru.confmgr.implementation", {"guid": KESTRUNE.lower()},
         setup=[["disable", KESTRUNE]], added='"disabled": []'),
    Case("implementation preferred", "omru.confmgr.implementation", {"guid": KESTRUNE, "state": "preferred"},
         setup=[["prefer", DUNMORE]], added=f'"preferred": "{KESTRUNE}",'),
    Case("table made equal to a document", "omru.confmgr.table", {"document": DOCUMENT},
         setup=[["add", "5", "0", "PANEL", DUNMORE, "--chosen"], ["prefer", DUNMORE], ["conflicts-only", "on", "--yes"]],
         added='"sessionType": "PROBE",', then=equals_document),
    Case("implementation registered", "omru.confmgr.registration", {"guid": CORVID.lower(), "name": "Corvid OMRU"},
         added=f"{CORVID} Corvid OMRU"),
    Case("implementation renamed, as a vendor's upgrade does", "omru.confmgr.registration",
         {"guid": CORVID, "name": "Corvid OMRU 2.0"}, setup=[["register", CORVID, "Corvid OMRU"]],
         added=f"{CORVID} Corvid OMRU 2.0"),
    Case("implementation unregistered with its choices", "omru.confmgr.registration",
         {"guid": CORVID, "state": "absent"},
         setup=[["register", CORVID, "Corvid OMRU"], ["add", "1", "0", "PANEL", CORVID, "--chosen"]],
         removed=f"{CORVID} Corvid OMRU"),
]


def task(case: Case) -> dict:
    return {"name": "under test", case.module: case.args}


def diffs(result: dict) -> list:
    given = result["diff"]
    return given if isinstance(given, list) else [given]


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.name)
def test_first_run_changes_second_does_not_check_mode_writes_nothing(fresh: Lab, case: Case) -> None:
    for host in HOSTS:
        for command in case.setup:
            omrucm(host, *command)
    before = {host: omrucm(host, "export") for host in HOSTS}
    stamps = {host: stamp(host) for host in HOSTS}

    checked = fresh.playbook(fresh.tasks(task(case)), "--check", "--diff")
    assert checked.code == 0, checked.output
    predicted = checked.results("under test")
    for host in HOSTS:
        result = predicted[host]
        assert result["changed"], (host, result)
        assert stamp(host) == stamps[host], f"check mode wrote on {host}"
        # The table's diff is the export's form: its before is what omrucm export printed.
        assert any(d["before"] == before[host] for d in diffs(result)), diffs(result)
        lines = [line for d in diffs(result) for line in unified(d)]
        if case.added:
            assert any(line.startswith("+") and case.added in line for line in lines), lines
        if case.removed:
            assert any(line.startswith("-") and case.removed in line for line in lines), lines

    first = fresh.playbook(fresh.tasks(task(case)))
    assert first.code == 0, first.output
    written = {}
    for host in HOSTS:
        result = first.results("under test")[host]
        assert result["changed"], (host, result)
        table = exported(host)
        assert result["table"] == table == predicted[host]["table"], host
        assert stamp(host) != stamps[host], f"nothing written on {host}"
        written[host] = stamp(host)
        if case.then:
            case.then(table)

    second = fresh.playbook(fresh.tasks(task(case)), "--diff")
    assert second.code == 0, second.output
    for host in HOSTS:
        result = second.results("under test")[host]
        assert not result["changed"], (host, result)
        assert result["differences"] == []
        assert stamp(host) == written[host], f"the second run wrote on {host}"


MISSING = [
    ("omru.confmgr.handler", dict(KEY, guid=BRIGHTLINE)),
    ("omru.confmgr.choice", dict(KEY, guid=BRIGHTLINE)),
    ("omru.confmgr.implementation", {"guid": BRIGHTLINE, "state": "preferred"}),
    ("omru.confmgr.table", {"document": dict(DOCUMENT, preferred=BRIGHTLINE)}),
]


@pytest.mark.parametrize("module, args", MISSING, ids=[module for module, _ in MISSING])
def test_a_machine_without_the_implementation_fails_and_the_others_go_on(fresh: Lab, module: str,
                                                                         args: dict) -> None:
    kept = stamp("lab-3")
    run = fresh.playbook(fresh.tasks({"name": "under test", module: args}, {"name": "after", "omru.confmgr.info": {}}))
    assert run.code == 2, run.output
    failed = run.results("under test")["lab-3"]
    assert failed.get("failed") and "not installed" in failed["msg"] and BRIGHTLINE in failed["msg"], failed
    assert "force: true" in failed["msg"]
    assert "exception" not in failed and "module_stderr" not in failed, failed
    assert stamp("lab-3") == kept
    for host in ("lab-1", "lab-2"):
        assert run.results("under test")[host]["changed"], host
        facts = run.results("after")[host]["ansible_facts"]["omru_confmgr"]
        assert BRIGHTLINE in json.dumps(facts["resources"]) or facts["preferred"] == BRIGHTLINE
    assert set(run.results("after")) == {"lab-1", "lab-2"}
    assert run.stats["lab-3"]["failures"] == 1

    forced = fresh.playbook(fresh.tasks({"name": "under test", module: dict(args, force=True)}), "--limit", "lab-3")
    assert forced.code == 0 and forced.results("under test")["lab-3"]["changed"], forced.output


def move_data_folder_away(lab: Lab) -> None:
    shutil.rmtree(os.path.join(root("lab-1"), DATA))


REFUSALS = [
    # (what, setup, module, args, status, words of the message)
    ("a disabled implementation gets no handler", [["disable", KESTRUNE]], "omru.confmgr.handler",
     dict(KEY, guid=KESTRUNE), "CM_ERROR_SETUP", "disabled"),
    ("a disabled implementation is not chosen", [["disable", KESTRUNE]], "omru.confmgr.choice",
     dict(KEY, guid=KESTRUNE), "CM_ERROR_SETUP", "disabled"),
    ("a GUID string in braces", [], "omru.confmgr.implementation", {"guid": "{" + KESTRUNE + "}"},
     "CM_ERROR_INVALID_GUID", "without the braces"),
    ("no data folder", [move_data_folder_away], "omru.confmgr.handler", dict(KEY, guid=KESTRUNE),
     "CM_ERROR_SETUP", "cannot open"),
    ("no data folder in check mode", [move_data_folder_away, "--check"], "omru.confmgr.choice",
     dict(KEY, guid=KESTRUNE), "CM_ERROR_SETUP", "data folder"),
    ("a document of another version", [], "omru.confmgr.table", {"document": dict(DOCUMENT, formatVersion=2)},
     None, "format version 2"),
    ("a member given twice", [], "omru.confmgr.table",
     {"document": '{"format": "omrucm-export", "format": "omrucm-export"}'}, None, "given twice"),
    ("a handler named twice in one resource", [], "omru.confmgr.table",
     {"document": dict(DOCUMENT, resources=[{"interfaceType": 1, "interfaceNumber": 0, "sessionType": "PANEL",
                                             "handlers": [{"clsid": KESTRUNE, "userSpecified": 1, "comments": ""},
                                                          {"clsid": KESTRUNE, "userSpecified": 0, "comments": ""}]}])},
     None, "cannot hold this document"),
]


@pytest.mark.parametrize("what, setup, module, args, status, words", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_fail_the_task_with_cause_and_status(fresh: Lab, what: str, setup: list, module: str, args: dict,
                                                      status: str | None, words: str) -> None:
    options = ["--limit", "lab-1"]
    for step in setup:
        if callable(step):
            step(fresh)
        elif step == "--check":
            options.append(step)
        else:
            omrucm("lab-1", *step)
    kept = stamp("lab-1") if os.path.isdir(os.path.join(root("lab-1"), DATA)) else None
    run = fresh.playbook(fresh.tasks({"name": "under test", module: args}), *options)
    result = run.results("under test")["lab-1"]
    assert run.code == 2 and result.get("failed"), result
    assert words in result["msg"], result
    assert result.get("status") == status, result
    if status:
        assert status in result["msg"]
    assert "exception" not in result and "module_stderr" not in result, result
    if kept is not None:
        assert stamp("lab-1") == kept


def test_info_gives_what_show_json_gives_and_writes_nothing(fresh: Lab) -> None:
    for host in HOSTS:
        omrucm(host, "add", "1", "0", "PANEL", KESTRUNE, "--chosen", "--comment", "bench")
        omrucm(host, "add", "1", "0", "PANEL", DUNMORE)
        omrucm(host, "disable", BRIGHTLINE if host != "lab-3" else DUNMORE)
    os.remove(table_file("lab-3"))  # a machine without a table yet
    stamps = {host: stamp(host) for host in HOSTS}
    for options in ((), ("--check",)):
        run = fresh.playbook(fresh.tasks({"name": "under test", "omru.confmgr.info": {}}), *options)
        assert run.code == 0, run.output
        for host in HOSTS:
            result = run.results("under test")[host]
            assert not result["changed"]
            assert stamp(host) == stamps[host], f"info wrote on {host}"
            facts = result["ansible_facts"]
            if host != "lab-3":
                assert facts["omru_confmgr"] == json.loads(omrucm(host, "show", "--json"))
                assert facts["omru_confmgr_export"] == exported(host)
    assert not os.path.exists(table_file("lab-3"))
    facts = run.results("under test")["lab-3"]["ansible_facts"]
    assert facts["omru_confmgr"]["resources"] == [] and facts["omru_confmgr"]["tablePath"] == "/" + DATA + "/ConflictTbl.xml"
    assert [entry["keyName"] for entry in facts["omru_confmgr"]["installed"]] == [KESTRUNE, DUNMORE, FENWICK]


def readme_playbook() -> str:
    with open(README, encoding="utf-8") as file:
        text = file.read()
    section = text[text.index("## Managing many machines"):]
    return re.search(r"```yaml\n(.*?)```", section, re.S).group(1)


def test_the_readme_playbook_rolls_a_choice_out_one_machine_at_a_time(fresh: Lab) -> None:
    with open(ROLLOUT, encoding="utf-8") as file:
        assert readme_playbook() == file.read(), "the README's playbook is not examples/rollout.yml"
    for host in HOSTS:
        omrucm(host, "add", "1", "0", "PANEL", DUNMORE, "--chosen")
    run = fresh.run_file(ROLLOUT, "--diff", callback="default")
    assert run.code == 0, run.output + run.errors
    for host in HOSTS:
        assert omrucm(host, "find", "1", "0", "PANEL").strip() == KESTRUNE
    # One machine at a time: every task of a machine before the next machine's first.
    order = re.findall(r"^(?:changed|ok): \[(lab-\d)\]", run.output, re.M)
    assert order == [host for host in HOSTS for _ in range(3)], run.output
    # The printed diff names the change.
    assert re.search(rf'^\+\s+"clsid": "{KESTRUNE}",$', run.output, re.M), run.output
    again = fresh.run_file(ROLLOUT, callback="default")
    assert again.code == 0 and "changed=1" not in again.output, again.output


def test_the_example_copies_the_reference_stations_table_to_the_lab(fresh: Lab) -> None:
    omrucm("lab-1", "add", "1", "0", "PANEL", KESTRUNE, "--chosen", "--comment", "caf\u00e9")
    omrucm("lab-1", "add", "1", "0", "PANEL", DUNMORE)
    omrucm("lab-1", "prefer", DUNMORE)
    omrucm("lab-1", "disable", FENWICK)
    omrucm("lab-3", "add", "4", "0", "PANEL", DUNMORE, "--chosen")
    playbook = os.path.join(fresh.folder, "copy-choices.yml")  # it keeps choices.json beside itself
    shutil.copy(COPY, playbook)
    run = fresh.run_file(playbook, callback="default")
    assert run.code == 0, run.output + run.errors
    reference = exported("lab-1")
    with open(os.path.join(fresh.folder, "choices.json"), encoding="utf-8") as file:
        assert json.load(file) == reference
    for host in HOSTS:
        assert exported(host) == reference, host


def test_a_rolling_update_of_a_whole_document_leaves_every_table_equal_to_it(fresh: Lab) -> None:
    omrucm("lab-2", "add", "9", "9", "PANEL", DUNMORE, "--chosen")
    omrucm("lab-3", "disable", KESTRUNE)
    plays = fresh.tasks(
        {"name": "under test", "omru.confmgr.table": {"document": json.dumps(DOCUMENT)}},
        {"name": "read back", "omru.confmgr.info": {}},
        {"name": "check", "ansible.builtin.assert": {"that": "omru_confmgr_export == expected"}},
        serial=1, max_fail_percentage=0, vars={"expected": DOCUMENT},
    )
    run = fresh.playbook(plays)
    assert run.code == 0, run.output
    assert [list(play["tasks"][0]["hosts"]) for play in run.plays] == [[host] for host in HOSTS]
    for host in HOSTS:
        assert exported(host) == DOCUMENT, host
        assert run.results("under test")[host]["changed"]


RACE = r"""
import json
import subprocess
import sys

sys.path.insert(0, "/tmp/omru-race")
import confmgr
from omruconfmgr import ConflictTable

others = []


class Racing(ConflictTable):
    # Before each of our first two writes, another process writes the table.
    def flush(self, mode=1):
        if len(others) < 2:
            others.append(len(others) + 1)
            subprocess.run(["omrucm", "add", "9", str(others[-1]), "PANEL", sys.argv[1]], check=True, stdout=subprocess.DEVNULL)
        return super().flush(mode)


def edit(table, before):
    table.add_handler(1, 0, "PANEL", sys.argv[2], comment="ours")


outcome = confmgr.change_table(edit, False, factory=Racing)
print(json.dumps({"changed": outcome.changed, "others": others,
                  "before": [r["interfaceNumber"] for r in outcome.before["resources"]]}))
"""


def test_with_the_library_a_write_after_another_process_wrote_is_worked_out_again(fresh: Lab) -> None:
    folder = os.path.join(root("lab-1"), "tmp", "omru-race")
    os.makedirs(folder)
    shutil.copy(os.path.join(os.path.dirname(__file__), "..", "..", "plugins", "module_utils", "confmgr.py"), folder)
    with open(os.path.join(folder, "race.py"), "w", encoding="utf-8") as file:
        file.write(RACE)
    done = subprocess.run(["chroot", root("lab-1"), "python3", "/tmp/omru-race/race.py", DUNMORE, KESTRUNE],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report == {"changed": True, "others": [1, 2], "before": [1, 2]}
    table = exported("lab-1")
    assert [(r["interfaceType"], r["interfaceNumber"]) for r in table["resources"]] == [(9, 1), (9, 2), (1, 0)]
    assert table["resources"][2]["handlers"] == [{"clsid": KESTRUNE, "userSpecified": 0, "comments": "ours"}]
