# -*- coding: utf-8 -*-
# Copyright: the omruConfMgr developers
# MIT License (see LICENSE in the omruConfMgr source tree)

from __future__ import annotations

DOCUMENTATION = r"""
---
module: handler
short_description: An implementation as a handler of a resource in the conflict table
version_added: "1.0.0"
description:
  - Makes an implementation a handler of one instrument resource of the managed machine's
    conflict table, with its comment, or removes it.
  - The resource is named by its key (interface type, interface number, session type) and
    made when the table has none; a resource left without handlers goes with its last one.
  - A new handler is not the resource's chosen one; M(omru.confmgr.choice) chooses.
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
  comment:
    description:
      - The handler's comment. Omitted, a new handler gets none and an existing one keeps its own.
      - The library changes a comment only together with the handler's mark, so a new comment
        alone is written by making the table's resources again in their order, as
        C(omrucm import) does.
    type: str
  state:
    description: Whether the handler is there.
    type: str
    choices: [present, absent]
    default: present
  force:
    description:
      - Adds a handler of an implementation that is not installed on the machine.
      - Removing a handler never needs it.
    type: bool
    default: false
extends_documentation_fragment:
  - omru.confmgr.confmgr.resource
  - omru.confmgr.confmgr.edit
notes:
  - The table's folder follows C(OMRU_COMMON_APPDATA) as the library does.
  - A disabled implementation gets no handler (C(CM_ERROR_SETUP)); M(omru.confmgr.implementation) enables it.
seealso:
  - module: omru.confmgr.choice
  - module: omru.confmgr.table
"""

EXAMPLES = r"""
- name: The bench multimeter's implementation serves the bench's resource 1 0 PANEL
  omru.confmgr.handler:
    interface_type: 1
    interface_number: 0
    session_type: PANEL
    guid: 11111111-2222-3333-4444-555555555555
    comment: bench DMM

- name: The old implementation no longer serves it
  omru.confmgr.handler:
    interface_type: 1
    interface_number: 0
    session_type: PANEL
    guid: AAAAAAAA-2222-3333-4444-555555555555
    state: absent
"""

RETURN = r"""
handler:
  description: The handler after the task (or, in check mode, as it would be); null when there is none.
  returned: success
  type: dict
  sample: {"clsid": "11111111-2222-3333-4444-555555555555", "userSpecified": 0, "comments": "bench DMM"}
table:
  description: The whole table after the task, as C(omrucm export) prints it.
  returned: success
  type: dict
differences:
  description: What changed, one line each, as C(omrucm import) prints them.
  returned: success
  type: list
  elements: str
  sample: ["add resource 1 0 PANEL: 11111111-2222-3333-4444-555555555555"]
status:
  description: The library's status name, when the library refused.
  returned: failure
  type: str
  sample: CM_ERROR_SETUP
"""

import copy

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.omru.confmgr.plugins.module_utils.confmgr import (
    change_table,
    checked_comment,
    checked_guid,
    checked_key,
    find_handler,
    find_resource,
    handler_json,
    key_options,
    rebuild_resources,
    run,
)


def plan(key, guid, comment, present):
    """The edit that makes the handler so, for change_table."""

    def edit(table, before):
        resource = find_resource(before, *key)
        handler = find_handler(resource, guid)
        if not present:
            if handler is not None:
                table.remove_handler(*key, guid)
            return None
        if handler is None:
            table.add_handler(*key, guid, chosen=0, comment=comment or "")
        elif comment is not None and handler["comments"] != comment:
            target = copy.deepcopy(before)
            find_handler(find_resource(target, *key), guid)["comments"] = comment
            rebuild_resources(table, target["resources"], before["storeConflictsOnly"])
        return None

    return edit


def main():
    arguments = key_options()
    arguments.update(
        guid={"type": "str", "required": True},
        comment={"type": "str"},
        state={"type": "str", "default": "present", "choices": ["present", "absent"]},
        force={"type": "bool", "default": False},
    )
    module = AnsibleModule(argument_spec=arguments, supports_check_mode=True)

    def body():
        params = module.params
        key = checked_key(params)
        guid = checked_guid(params["guid"])
        comment = None if params["comment"] is None else checked_comment(params["comment"])
        present = params["state"] == "present"
        outcome = change_table(plan(key, guid, comment, present), module.check_mode, named={guid},
                               require_installed={guid} if present else (), force=params["force"])
        result = outcome.result(module._diff)
        result["handler"] = handler_json(find_handler(find_resource(outcome.after, *key), guid))
        return result

    run(module, body)


if __name__ == "__main__":
    main()
