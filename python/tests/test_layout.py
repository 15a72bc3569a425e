"""The package's copy of the machine's layout (omruconfmgr.layout) against the build's
generated header, and its paths against the library's own answer."""

from __future__ import annotations

import os
import re
from pathlib import Path

import pytest

from omruconfmgr import ConflictTable, layout


def generated() -> dict[str, str]:
    """The text values of the build's omruLayout.h, by name without OMRU_LAYOUT_."""
    build = os.environ.get("OMRU_BUILD_DIR")
    if not build:
        pytest.fail("OMRU_BUILD_DIR must be set (the build's test registration sets it)")
    text = (Path(build) / "generated" / "omruLayout.h").read_text()
    return dict(re.findall(r'^#define OMRU_LAYOUT_(\w+) "([^"\\]*)"$', text, re.M))


def test_values_are_the_generated_ones() -> None:
    header = generated()
    assert {
        "DATA_FOLDER": (header["DATA_PARENT"], header["DATA_NAME"]),
        "TABLE_FILE": header["TABLE_FILE"],
        "DAMAGED_SUFFIX": header["DAMAGED_SUFFIX"],
        "LOCK_FILE": header["LOCK_FILE"],
        "COMMON_APPDATA": header["COMMON_APPDATA"],
        "REGISTRY_ROOT": header["REGISTRY_ROOT"],
        "INSTALLED_KEY": (header["KEY_PARENT"], header["KEY_NAME"]),
        "GROUP": header["GROUP"],
    } == {name: getattr(layout, name) for name in dir(layout) if name.isupper()}


@pytest.mark.parametrize("suffix", ["", "/"])
def test_table_file_is_the_library_answer(machine, monkeypatch, suffix) -> None:
    monkeypatch.setenv("OMRU_COMMON_APPDATA", str(machine.root) + suffix)
    with ConflictTable() as table:
        assert table.path == layout.table_file()


@pytest.mark.parametrize("environ, folder", [
    ({}, "/var/lib/Kestrune/OMRU"),
    ({"OMRU_COMMON_APPDATA": ""}, "/var/lib/Kestrune/OMRU"),
    ({"OMRU_COMMON_APPDATA": "/srv/"}, "/srv/Kestrune/OMRU"),
])
def test_data_folder_follows_the_variable(environ, folder) -> None:
    assert layout.data_folder(environ) == folder


def test_relative_all_users_folder_is_refused() -> None:
    with pytest.raises(ValueError, match="not an absolute path"):
        layout.data_folder({"OMRU_COMMON_APPDATA": "relative"})
