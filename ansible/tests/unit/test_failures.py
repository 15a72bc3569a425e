"""Every way a module can fail ends as a failed task naming the cause and, where the library
gave one, its status; never as a traceback."""

from __future__ import annotations

import errno

import pytest
from omruconfmgr import Status, error_for

from ansible_collections.omru.confmgr.plugins.module_utils import confmgr


class Ended(Exception):
    pass


class Module:
    def __init__(self):
        self.failed = self.exited = None

    def fail_json(self, **result):
        self.failed = result
        raise Ended

    def exit_json(self, **result):
        self.exited = result
        raise Ended


def ran(body):
    module = Module()
    with pytest.raises(Ended):
        confmgr.run(module, body)
    return module


ERRORS = [status for status in Status if status < 0] + [Status.CM_WARN_NOTHING_WRITTEN]


@pytest.mark.parametrize("status", ERRORS, ids=lambda status: status.name)
def test_every_library_status_fails_the_task_with_its_name(status):
    def body():
        raise error_for(status, "cannot do it")

    failed = ran(body).failed
    assert failed["status"] == status.name
    assert failed["msg"].startswith("cannot do it") and status.name in failed["msg"]


def test_a_refused_write_that_says_why_gets_no_second_remedy():
    why = "may not write /t (permission denied): ask an administrator: adduser bob omru, then log in again"

    def body():
        raise error_for(Status.CM_ERROR_FILE_ACCESS, why, path="/t", errno=errno.EACCES)

    failed = ran(body).failed
    assert failed == {"msg": f"{why} (CM_ERROR_FILE_ACCESS)", "status": "CM_ERROR_FILE_ACCESS"}


@pytest.mark.parametrize("error, words, status", [
    (confmgr.Refusal("refused", "CM_ERROR_SETUP"), "refused (CM_ERROR_SETUP)", "CM_ERROR_SETUP"),
    (confmgr.Refusal("refused"), "refused", None),
    (OSError("libomruConfMgr.so.1: cannot open shared object file"), "python3-omruconfmgr", None),
    (ValueError("the session type holds a zero byte"), "zero byte", None),
])
def test_other_failures(error, words, status):
    def body():
        raise error

    failed = ran(body).failed
    assert words in failed["msg"] and failed.get("status") == status


def test_success_exits_with_the_result():
    assert ran(lambda: {"changed": False}).exited == {"changed": False}


def test_a_managed_machine_without_the_python_package(monkeypatch):
    monkeypatch.setattr(confmgr, "HAS_OMRUCONFMGR", False)
    assert "python3-omruconfmgr" in ran(lambda: {}).failed["msg"]
