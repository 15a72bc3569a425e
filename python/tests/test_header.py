"""The package's copy of the header's values (omruconfmgr._header) against the header itself:
each status value, flush mode and buffer size the package uses, and nothing of those kinds
that the header has and the package lacks."""

from __future__ import annotations

import re
from pathlib import Path

from omruconfmgr import FlushMode, Status, _header, _table

HEADER = Path(__file__).resolve().parents[2] / "include" / "omruConfMgr.h"


def defines(pattern: str) -> dict[str, int]:
    """The header's #define lines whose value matches pattern (one group: the number)."""
    found = {name: int(value, 0) for name, value in
             re.findall(r"^#define (\w+) " + pattern + r"\s*(?:/\*.*)?$", HEADER.read_text(), re.M)}
    assert found, f"no #define of the form {pattern} in {HEADER}"
    return found


def signed(value: int) -> int:
    return value - (1 << 32) if value & 0x80000000 else value


def copied(test) -> dict[str, int]:
    """The package's values whose names pass test."""
    return {name: getattr(_header, name) for name in dir(_header) if test(name)}


def test_status_values() -> None:
    header = {name: signed(value) for name, value in defines(r"\(\(CmStatus\)(0x[0-9A-Fa-f]+|\d+)\)").items()}
    assert len(header) == 13
    assert copied(lambda name: name.startswith("CM_") and not name.startswith("CM_FLUSH_")) == header
    assert {status.name: int(status) for status in Status} == header


def test_flush_modes() -> None:
    modes = {name: value for name, value in defines(r"(\d+)").items() if name.startswith("CM_FLUSH_")}
    assert copied(lambda name: name.startswith("CM_FLUSH_")) == modes
    assert {f"CM_FLUSH_{mode.name}": int(mode) for mode in FlushMode} == modes


def test_buffer_sizes() -> None:
    sizes = {name: value for name, value in defines(r"(\d+)").items() if name.endswith("_BUFFER_SIZE")}
    assert copied(lambda name: name.endswith("_BUFFER_SIZE")) == sizes
    # What the wrapper hands the library: those sizes, under the wrapper's names.
    assert {name: getattr(_table, name.removeprefix("OMRUCM_")) for name in sizes} == sizes
