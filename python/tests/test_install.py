"""The package as a new user gets it: installed by pip into a fresh virtual environment, or
by `cmake --install`, then the README's example run against a real table."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from omruconfmgr import ConflictTable

PROJECT = Path(__file__).resolve().parents[2]
A = "6A9F8A44-3C87-4A27-9D5E-2A5B7A0C1E01"
B = "6A9F8A44-3C87-4A27-9D5E-2A5B7A0C1E02"


def python_blocks(text: str) -> list[str]:
    return re.findall(r"```python\n(.*?)```", text, re.S)


def readme_example() -> str:
    """The example of the package's README (the page pip shows), which the project's README
    repeats where its section on the package holds one."""
    (example,) = python_blocks(PROJECT.joinpath("python", "README.md").read_text())
    section = PROJECT.joinpath("README.md").read_text().partition("\n## Python package\n")[2]
    assert all(block == example for block in python_blocks(section.split("\n## ", 1)[0]))
    return example


def make_conflict() -> None:
    with ConflictTable() as table:
        table.add_handler(0, 0, "PANEL", A)
        table.add_handler(0, 0, "PANEL", B)
        table.add_handler(1, 0, "PANEL", B)
        table.flush()


def check_example_ran(machine, result: subprocess.CompletedProcess[str]) -> None:
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"0 0 PANEL: {A}, {B}\n"
    with ConflictTable() as table:
        assert table.chosen(0, 0, "PANEL") == A, "the example chose the first handler"
        assert table.chosen(1, 0, "PANEL") is None


def build_tool(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} must be set (the build's test registration sets it)")
    return value


def test_pip_install_into_a_fresh_virtual_environment(machine) -> None:
    # A copy, since pip builds in the source folder and this one is the repository's.
    source = machine.base / "source"
    shutil.copytree(PROJECT / "python", source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    venv = machine.base / "venv"
    # Debian's setuptools comes from the system's packages; nothing is downloaded.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True, timeout=120)
    python = venv / "bin" / "python"
    install = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                              "--disable-pip-version-check", source],
                             capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr
    where = subprocess.run([python, "-c", "import omruconfmgr, os; print(os.path.dirname(omruconfmgr.__file__))"],
                           capture_output=True, text=True, check=True, env={**machine.environment(), "PYTHONPATH": ""})
    installed = Path(where.stdout.strip())
    assert installed.is_relative_to(venv), "imported from the environment, not from the tree"
    assert (installed / "py.typed").is_file()

    make_conflict()
    env = {**machine.environment(), "PYTHONPATH": ""}
    check_example_ran(machine, subprocess.run([python, "-c", readme_example()], env=env,
                                              capture_output=True, text=True, timeout=60))


def test_cmake_install_puts_the_package_where_the_interpreter_finds_the_library(machine) -> None:
    cmake = build_tool("OMRU_CMAKE")
    build = build_tool("OMRU_BUILD_DIR")
    prefix = machine.base / "prefix"
    for component in ("Runtime", "python"):
        subprocess.run([cmake, "--install", build, "--prefix", prefix, "--component", component],
                       check=True, capture_output=True, timeout=120)
    (package,) = prefix.glob("lib*/python3*/*-packages/omruconfmgr")
    assert (package / "py.typed").is_file()
    make_conflict()
    # Neither the variable nor the loader's path names the library: the package finds the
    # copy installed beside it.
    env = {key: value for key, value in machine.environment().items() if key != "OMRUCONFMGR_LIBRARY"}
    env["PYTHONPATH"] = str(package.parent)
    result = subprocess.run([sys.executable, "-c", "import omruconfmgr._library as l; print(l.library_path())\n"
                             + readme_example()], env=env, capture_output=True, text=True, timeout=60)
    library, _, rest = result.stdout.partition("\n")
    assert Path(library).resolve().parent.parent == prefix.resolve(), result.stderr
    check_example_ran(machine, subprocess.CompletedProcess(result.args, result.returncode, rest, result.stderr))
