"""A throwaway machine for every test: a data folder and an installed-implementations key of
its own, named to the library through OMRU_COMMON_APPDATA and OMRU_REGISTRY_ROOT.

The tests need the built library (OMRUCONFMGR_LIBRARY) and, for some, the built tool
(OMRUCM_TOOL); the build's test registration sets both. Without them the run fails: a test
run that cannot reach the library must not pass by skipping."""

from __future__ import annotations

import os
import shutil
import stat
import subprocess
import sys
import tempfile
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path

import pytest

import omruconfmgr
from omruconfmgr import _library, layout

SOURCE = Path(__file__).resolve().parents[1] / "src"


def pytest_configure(config: pytest.Config) -> None:
    library = os.environ.get(omruconfmgr.ENVIRONMENT_VARIABLE)
    if not library or not os.path.isfile(library):
        raise pytest.UsageError(f"{omruconfmgr.ENVIRONMENT_VARIABLE} must name the built library, not {library!r}")


@dataclass
class Machine:
    base: Path
    root: Path
    registry: Path

    @property
    def folder(self) -> Path:
        return self.root.joinpath(*layout.DATA_FOLDER)

    @property
    def table_path(self) -> Path:
        return self.folder / layout.TABLE_FILE

    def read_table(self) -> bytes:
        return self.table_path.read_bytes()

    def write_table(self, content: str | bytes) -> None:
        """As a foreign writer does: in place, the last-write time moved on."""
        data = content.encode() if isinstance(content, str) else content
        before = self.table_path.stat().st_mtime_ns if self.table_path.exists() else None
        self.table_path.write_bytes(data)
        if before is not None and self.table_path.stat().st_mtime_ns <= before:
            os.utime(self.table_path, ns=(before + 1_000_000, before + 1_000_000))

    def install(self, name: str, friendly: str | None = None) -> None:
        key = self.registry.joinpath(*layout.INSTALLED_KEY, name)
        key.mkdir(parents=True, exist_ok=True)
        if friendly is not None:
            (key / "default").write_text(friendly + "\n")  # as an installer's echo writes it

    def environment(self) -> dict[str, str]:
        """What a child process needs to see this machine and this package."""
        env = dict(os.environ)
        env["OMRU_COMMON_APPDATA"] = str(self.root)
        env["OMRU_REGISTRY_ROOT"] = str(self.registry)
        env["PYTHONPATH"] = str(SOURCE)
        return env

    def python(self, code: str, *, check: bool = True) -> subprocess.CompletedProcess[str]:
        """Runs code in another Python process against this machine."""
        return subprocess.run([sys.executable, "-c", code], env=self.environment(), text=True,
                              capture_output=True, check=check, timeout=60)

    def python_as(self, code: str, group: str = "nogroup") -> subprocess.CompletedProcess[str]:
        """Runs code in a Python process of the account nobody, whose only group is `group`
        (its own group, nogroup, unless told), against this machine. The process loads copies
        of the package and the library that every account may read."""
        private = self.base / "nobody"
        if not private.exists():
            shutil.copytree(os.path.dirname(omruconfmgr.__file__), private / "omruconfmgr",
                            ignore=shutil.ignore_patterns("__pycache__"))
            shutil.copy(_library.library_path(), private / "libomruConfMgr.so.1")
            for path in [*private.rglob("*"), private]:
                path.chmod(path.stat().st_mode | stat.S_IROTH | stat.S_IXOTH)
        env = self.environment()
        env.update(PYTHONPATH=str(private), OMRUCONFMGR_LIBRARY=str(private / "libomruConfMgr.so.1"))
        return subprocess.run(
            ["setpriv", "--reuid=nobody", f"--regid={group}", "--clear-groups", sys.executable, "-c", code],
            env=env, capture_output=True, text=True, timeout=60)


@pytest.fixture
def machine(monkeypatch: pytest.MonkeyPatch) -> Iterator[Machine]:
    # Below /tmp itself, open to every account, so that an unprivileged child reaches it.
    base = Path(tempfile.mkdtemp(prefix="omru-python-"))
    base.chmod(0o755)
    root = base / "appdata"
    root.joinpath(*layout.DATA_FOLDER).mkdir(parents=True)
    registry = base / "registry"
    registry.mkdir()
    monkeypatch.setenv("OMRU_COMMON_APPDATA", str(root))
    monkeypatch.setenv("OMRU_REGISTRY_ROOT", str(registry))
    try:
        yield Machine(base, root, registry)
    finally:
        shutil.rmtree(base)
    # The library's table belongs to the process: a reference left open would carry this
    # test's table into the next one.
    library = _library.load_library()
    assert library.references == 0, "a test left the table open"


@pytest.fixture
def table(machine: Machine) -> Iterator[omruconfmgr.ConflictTable]:
    with omruconfmgr.ConflictTable() as opened:
        yield opened


@pytest.fixture
def tool(machine: Machine) -> object:
    path = os.environ.get("OMRUCM_TOOL")
    if not path or not os.path.isfile(path):
        raise pytest.UsageError(f"OMRUCM_TOOL must name the built omrucm tool, not {path!r}")

    def run(*arguments: str) -> subprocess.CompletedProcess[str]:
        return subprocess.run([path, *arguments], env=machine.environment(), text=True,
                              capture_output=True, timeout=60)

    return run
