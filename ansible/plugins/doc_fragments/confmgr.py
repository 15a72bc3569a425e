# -*- coding: utf-8 -*-
# Copyright: the omruConfMgr developers
# MIT License (see LICENSE in the omruConfMgr source tree)
"""What the modules that edit the conflict table document alike."""

from __future__ import annotations


class ModuleDocFragment:
    # The key of one instrument resource.
    RESOURCE = r"""
options:
  interface_type:
    description: The resource's interface type, 0 to 65535.
    type: int
    required: true
  interface_number:
    description: The resource's interface number, 0 to 65535.
    type: int
    required: true
  session_type:
    description:
      - The resource's session type, at most 259 bytes without control characters.
      - It is stored upper-cased and compared without regard to the case of a to z.
    type: str
    required: true
"""

    # A module that edits the table through the library.
    EDIT = r"""
requirements:
  - python3-omruconfmgr (the Python package omruconfmgr) and libomruconfmgr1 on the managed machine
attributes:
  check_mode:
    support: full
    description: Writes nothing and reports what would change.
  diff_mode:
    support: full
    description: The table before and after, as C(omrucm export) prints it.
notes:
  - Linux managed machines only.
"""
