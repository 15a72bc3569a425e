# -*- coding: utf-8 -*-
# Copyright: the omruConfMgr developers
# MIT License (see LICENSE in the omruConfMgr source tree)

from __future__ import annotations

DOCUMENTATION = r"""
---
module: choice
short_description: The chosen handler of a resource in the conflict table
version_added: "1.0.0"
description:
  - Makes an implementation the chosen handler of one instrument resource of the managed
    machine's conflict table (the one the library hands out for it), or clears the choice.
  - Choosing an implementation that is not yet a handler of the resource adds it (and the
    resource, when the table has none); the resource's other handlers lose their mark.
  - Clearing keeps the handlers and their comments; only their mark goes.
  - Every change goes through the omruConfMgr library on the managed machine and is written
    in one write, never over another process's write (the change is worked out again on the
    table that process wrote).
author:
  - The omruConfMgr developers (@omruconfmgr)
options:
  guid:
    description:
      - The implementation's GUID string (8-4-4-4-12 hexadecimal digits, no braces).
      - Required with C(state=present). With C(state=absent), only this handler's mark is
        cleared; omitted, the mark of every handler of the resource.
    type: str
  state:
    description: Whether the implementation is the chosen handler (C(present)) or not (C(absent)).
    type: str
    choices: [present, absent]
    default: present
  force:
    description:
      - Chooses an implementation that is not installed on the machine.
      - Clearing a choice never needs it.
    type: bool
    default: false
extends_documentation_fragment:
  - omru.confmgr.confmgr.resource
  - omru.confmgr.confmgr.edit
notes:
  - A disabled implementation cannot be chosen (C(CM_ERROR_SETUP)).
seealso:
  - module: omru.confmgr.handler
  - module: omru.confmgr.info
"""

EXAMPLES = r"""
- name: The bench's resource 1 0 PANEL is served by the bench implementation
  omru.confmgr.choice:
    interface_type: 1
    interface_number: 0
    session_type: PANEL
    guid: 11111111-2222-3333-4444-555555555555

- name: Nobody has chosen for resource 7 0 PANEL any more
  omru.confmgr.choice:
    interface_type: 7
    interface_number: 0
    session_type: PANEL
    state: absent
"""

RETURN = r"""
chosen:
  description: The GUID string of the resource's chosen handler after the task (in check mode, as it would be), or null.
  returned: success
  type: str
  sample: 11111111-2222-3333-4444-555555555555
table:
  description: The whole table after the task, as C(omrucm export) prints it.
  returned: success
  type: dict
differences:
  description: What changed, one line each, as C(omrucm import) prints them.
  returned: success
  type: list
  elements: str
  sample: ["change resource 1 0 PANEL: 11111111-2222-3333-4444-555555555555 (chosen)"]
status:
  description: The library's status name, when the library refused.
  returned: failure
  type: str
  sample: CM_ERROR_SETUP
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.omru.confmgr.plugins.module_utils.confmgr import (
    Refusal,
    add_handler,
    change_table,
    checked_guid,
    checked_key,
    chosen_handler,
    find_handler,
    find_resource,
    key_options,
    run,
    upper,
)


def plan(key, guid, present):
    """The edit that makes the choice so, for change_table."""

    def edit(table, before):
        resource = find_resource(before, *key)
        chosen = chosen_handler(resource)
        entry = {"interfaceType": key[0], "interfaceNumber": key[1], "sessionType": key[2]}
        if present:
            if chosen is not None and upper(chosen["clsid"]) == guid:
                return None
            handler = find_handler(resource, guid)
            comment = handler["comments"] if handler is not None else None
            if handler is not None and handler["userSpecified"] == 1:
                # Marked already but behind another marked handler: a mark that differs
                # makes the library clear the others' marks.
                add_handler(table, entry, guid, 2, comment)
            add_handler(table, entry, guid, 1, comment)
            return None
        if resource is None:
            return None
        for handler in resource["handlers"]:
            if handler["userSpecified"] != 0 and (guid is None or upper(handler["clsid"]) == guid):
                # The library updates the comment with the mark: the handler keeps its own.
                add_handler(table, entry, handler["clsid"], 0, handler["comments"])
        return None

    return edit


def main():
    arguments = key_options()
    arguments.update(
        guid={"type": "str"},
        state={"type": "str", "default": "present", "choices": ["present", "absent"]},
        force={"type": "bool", "default": False},
    )
    module = AnsibleModule(argument_spec=arguments, supports_check_mode=True,
                           required_if=[("state", "present", ("guid",))])

    def body():
        params = module.params
        key = checked_key(params)
        guid = None if params["guid"] is None else checked_guid(params["guid"])
        present = params["state"] == "present"
        def verify(after):
            chosen = chosen_handler(find_resource(after, *key))
            if present and (chosen is None or upper(chosen["clsid"]) != guid):
                raise Refusal(f"the library would not make {guid} the chosen handler of {key[0]} {key[1]} {key[2]}; "
                              "nothing written")

        outcome = change_table(plan(key, guid, present), module.check_mode, named={guid} if guid else (),
                               require_installed={guid} if present else (), force=params["force"], verify=verify)
        chosen = chosen_handler(find_resource(outcome.after, *key))
        result = outcome.result(module._diff)
        result["chosen"] = None if chosen is None else chosen["clsid"]
        return result

    run(module, body)


if __name__ == "__main__":
    main()
