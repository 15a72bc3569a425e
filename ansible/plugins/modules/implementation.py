# -*- coding: utf-8 -*-
# Copyright: the omruConfMgr developers
# MIT License (see LICENSE in the omruConfMgr source tree)

from __future__ import annotations

DOCUMENTATION = r"""
---
module: implementation
short_description: An implementation enabled, disabled or preferred in the conflict table
version_added: "1.0.0"
description:
  - Enables or disables an implementation in the managed machine's conflict table, or makes
    it the preferred one.
  - Disabling removes the implementation's handlers from every resource and its preferred
    mark, as the library does; enabling again brings neither back.
  - Preferring enables a disabled implementation first and replaces any other preferred one.
  - Every change goes through the omruConfMgr library on the managed machine and is written
    in one write, never over another process's write (the change is worked out again on the
    table that process wrote).
author:
  - The omruConfMgr developers (@omruconfmgr)
options:
  guid:
    description: The implementation's GUID string (8-4-4-4-12 hexadecimal digits, no braces).
    type: str
    required: true
  state:
    description:
      - C(enabled) leaves a preferred mark as it is; C(preferred) is enabled and preferred.
    type: str
    choices: [enabled, disabled, preferred]
    default: enabled
  force:
    description:
      - Enables or prefers an implementation that is not installed on the machine.
      - Disabling never needs it, so that an implementation can be kept out before it is installed
        and after it is gone.
    type: bool
    default: false
extends_documentation_fragment:
  - omru.confmgr.confmgr.edit
notes:
  - The library has no call that clears the preferred mark alone; M(omru.confmgr.table) clears it
    as C(omrucm import) does.
seealso:
  - module: omru.confmgr.table
"""

EXAMPLES = r"""
- name: The vendor's implementation serves what nobody chose
  omru.confmgr.implementation:
    guid: 11111111-2222-3333-4444-555555555555
    state: preferred

- name: The old implementation stays out of the way
  omru.confmgr.implementation:
    guid: AAAAAAAA-2222-3333-4444-555555555555
    state: disabled
"""

RETURN = r"""
enabled:
  description: Whether the table has the implementation enabled after the task (in check mode, as it would be).
  returned: success
  type: bool
preferred:
  description: Whether it is the preferred implementation after the task.
  returned: success
  type: bool
table:
  description: The whole table after the task, as C(omrucm export) prints it.
  returned: success
  type: dict
differences:
  description: What changed, one line each, as C(omrucm import) prints them.
  returned: success
  type: list
  elements: str
  sample: ["disable AAAAAAAA-2222-3333-4444-555555555555", "remove resource 1 0 PANEL"]
status:
  description: The library's status name, when the library refused.
  returned: failure
  type: str
  sample: CM_ERROR_INVALID_GUID
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.omru.confmgr.plugins.module_utils.confmgr import (
    change_table,
    checked_guid,
    run,
    set_enabled,
    set_preferred,
    upper,
)


def is_preferred(model, guid):
    return model["preferred"] is not None and upper(model["preferred"]) == guid


def plan(guid, state):
    """The edit that puts the implementation in that state, for change_table."""

    def edit(table, before):
        disabled = guid in before["disabled"]
        if state == "disabled":
            if not disabled:
                set_enabled(table, guid, False)
            return None
        if disabled:
            set_enabled(table, guid, True)
        if state == "preferred" and not is_preferred(before, guid):
            set_preferred(table, guid)
        return None

    return edit


def main():
    module = AnsibleModule(
        argument_spec={
            "guid": {"type": "str", "required": True},
            "state": {"type": "str", "default": "enabled", "choices": ["enabled", "disabled", "preferred"]},
            "force": {"type": "bool", "default": False},
        },
        supports_check_mode=True,
    )

    def body():
        guid = checked_guid(module.params["guid"])
        state = module.params["state"]
        outcome = change_table(plan(guid, state), module.check_mode, named={guid},
                               require_installed=() if state == "disabled" else {guid},
                               force=module.params["force"])
        result = outcome.result(module._diff)
        result["enabled"] = guid not in outcome.after["disabled"]
        result["preferred"] = is_preferred(outcome.after, guid)
        return result

    run(module, body)


if __name__ == "__main__":
    main()
