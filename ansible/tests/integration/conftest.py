"""A lab of three managed machines for ansible-playbook: Debian roots, reached through the
chroot connection, that scripts/test-ansible.sh made with the project's packages installed
by apt. OMRU_FLEET names the folder that holds them, one folder per machine."""

from __future__ import annotations

import difflib
import json
import os
import subprocess
from dataclasses import dataclass, field

import pytest

HOSTS = ("lab-1", "lab-2", "lab-3")
KESTRUNE = "11111111-2222-3333-4444-555555555555"  # installed on every machine
DUNMORE = "DDDDDDDD-2222-3333-4444-555555555555"  # installed on every machine
FENWICK = "FFFFFFFF-2222-3333-4444-555555555555"  # installed on every machine
BRIGHTLINE = "BBBBBBBB-2222-3333-4444-555555555555"  # installed on lab-1 and lab-2 only
CORVID = "CCCCCCCC-2222-3333-4444-555555555555"  # registered by the tests
DATA = "var/lib/Kestrune/OMRU"
STORE = "etc/Kestrune/OMRU/registry/OMRU.GlobalRM/VendorSpecificRMs"


def fleet() -> str:
    folder = os.environ.get("OMRU_FLEET")
    if not folder or not all(os.path.isdir(os.path.join(folder, host)) for host in HOSTS):
        raise RuntimeError("OMRU_FLEET names no folder with the machines lab-1 to lab-3: run scripts/test-ansible.sh")
    return folder


def root(host: str) -> str:
    return os.path.join(fleet(), host)


def table_file(host: str) -> str:
    return os.path.join(root(host), DATA, "ConflictTbl.xml")


def omrucm(host: str, *arguments: str) -> str:
    """Runs the managed machine's omrucm as root there; its standard output."""
    done = subprocess.run(["chroot", root(host), "omrucm", *arguments], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"omrucm {' '.join(arguments)} on {host}: {done.stderr}")
    return done.stdout


def exported(host: str) -> dict:
    return json.loads(omrucm(host, "export"))


def stamp(host: str) -> tuple:
    """What a write would change on the machine: the data folder's names, the table's bytes
    and time, and the installed-implementations store with each entry's bytes and time."""
    def entries(folder: str) -> list:
        found = []
        for base, folders, files in sorted(os.walk(folder)):
            folders.sort()
            for name in sorted(files):
                path = os.path.join(base, name)
                info = os.stat(path)
                with open(path, "rb") as file:
                    found.append((os.path.relpath(path, folder), file.read(), info.st_mtime_ns))
        return found

    return entries(os.path.join(root(host), DATA)), entries(os.path.join(root(host), STORE))


@dataclass
class Run:
    """One ansible-playbook run, its results read from the json callback."""

    code: int
    output: str
    errors: str
    plays: list = field(default_factory=list)
    stats: dict = field(default_factory=dict)

    def results(self, task: str) -> dict:
        """Each machine's result of the task of that name, over every batch of the play."""
        found = {}
        for play in self.plays:
            for entry in play["tasks"]:
                if entry["task"]["name"] == task:
                    found.update(entry["hosts"])
        return found


class Lab:
    def __init__(self, folder: str) -> None:
        self.folder = folder
        self.inventory = os.path.join(folder, "inventory.ini")
        with open(self.inventory, "w", encoding="utf-8") as file:
            file.write("[lab]\n")
            for host in HOSTS:
                file.write(f"{host} ansible_host={root(host)}\n")
            file.write(f"\n[reference]\n{HOSTS[0]}\n")
            file.write("\n[all:vars]\nansible_connection=community.general.chroot\n"
                       "ansible_python_interpreter=/usr/bin/python3\n")
        self.count = 0

    def playbook(self, plays: list, *options: str, callback: str = "json") -> Run:
        """Runs the plays (written as JSON, which is YAML) against the lab."""
        self.count += 1
        path = os.path.join(self.folder, f"play-{self.count}.yml")
        with open(path, "w", encoding="utf-8") as file:
            json.dump(plays, file, indent=2)
        return self.run_file(path, *options, callback=callback)

    def run_file(self, path: str, *options: str, callback: str = "json") -> Run:
        environment = dict(os.environ, ANSIBLE_STDOUT_CALLBACK=callback, ANSIBLE_FORKS="3",
                           ANSIBLE_RETRY_FILES_ENABLED="0", ANSIBLE_DEPRECATION_WARNINGS="0")
        done = subprocess.run(["ansible-playbook", "-i", self.inventory, path, *options],
                              capture_output=True, text=True, env=environment, timeout=600)
        run = Run(done.returncode, done.stdout, done.stderr)
        if callback == "json":
            try:
                report = json.loads(done.stdout)
            except ValueError:
                raise AssertionError(f"ansible-playbook printed no report:\n{done.stdout}\n{done.stderr}") from None
            run.plays, run.stats = report["plays"], report["stats"]
        return run

    def tasks(self, *tasks: dict, hosts: str = "lab", **play: object) -> list:
        return [dict({"name": "test", "hosts": hosts, "gather_facts": False, "tasks": list(tasks)}, **play)]


def unified(diff: dict) -> list:
    return list(difflib.unified_diff(diff["before"].splitlines(), diff["after"].splitlines(), lineterm=""))


def reset(host: str) -> None:
    """The machine as the tests begin: the default table, Kestrune, Dunmore and Fenwick
    installed everywhere, Brightline everywhere but lab-3, Corvid nowhere."""
    if not os.path.isdir(os.path.join(root(host), DATA)):
        omrucm(host, "setup", "--group", "omru")
    omrucm(host, "unregister", CORVID)
    omrucm(host, "reset")
    omrucm(host, "register", KESTRUNE, "Kestrune OMRU")
    omrucm(host, "register", DUNMORE, "Dunmore OMRU")
    omrucm(host, "register", FENWICK, "Fenwick OMRU")
    if host == "lab-3":
        omrucm(host, "unregister", BRIGHTLINE)
    else:
        omrucm(host, "register", BRIGHTLINE, "Brightline OMRU")


@pytest.fixture(scope="session")
def lab(tmp_path_factory: pytest.TempPathFactory) -> Lab:
    return Lab(str(tmp_path_factory.mktemp("lab")))


@pytest.fixture
def fresh(lab: Lab) -> Lab:
    for host in HOSTS:
        reset(host)
    return lab
