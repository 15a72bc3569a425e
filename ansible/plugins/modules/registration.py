# -*- coding: utf-8 -*-
# Copyright: the omruConfMgr developers
# MIT License (see LICENSE in the omruConfMgr source tree)

from __future__ import annotations

DOCUMENTATION = r"""
---
module: registration
short_description: An implementation registered on the machine under its friendly name
version_added: "1.0.0"
description:
  - Registers an implementation in the managed machine's installed-implementations store
    under a friendly name, or unregisters it, as a vendor's installer does.
  - The library only reads that store, so the module writes it with C(omrucm register) and
    C(omrucm unregister), which write an entry whole or not at all and readable by every
    account. It reads the store through the library to decide whether anything is to do.
  - Unregistering also removes the implementation's handlers and preferred mark from the
    table in one write (through the library, never over another process's write), unless
    C(keep_choices=true). An implementation that is disabled stays disabled.
  - Registering never creates the table, so an installer's account and umask never make
    the machine's first table.
author:
  - The omruConfMgr developers (@omruconfmgr)
requirements:
  - omrucm, python3-omruconfmgr and libomruconfmgr1 on the managed machine
  - root on the managed machine (C(become)), which alone may write the store
options:
  guid:
    description: The implementation's GUID string (8-4-4-4-12 hexadecimal digits, no braces); stored upper-cased.
    type: str
    required: true
  name:
    description: The friendly name, 1 to 255 bytes on one line. Required with C(state=present).
    type: str
  state:
    description: Whether the implementation is registered.
    type: str
    choices: [present, absent]
    default: present
  force:
    description:
      - Replaces what stands where the implementation's entry belongs when that is no entry (a plain file), as
        C(omrucm register --force) does.
      - An implementation registered under another friendly name gets the new one without it, as a vendor's upgrade
        needs.
    type: bool
    default: false
  keep_choices:
    description: With C(state=absent), leaves the table's handlers and preferred mark of the implementation as they are.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    description: Runs nothing and reports what would change.
  diff_mode:
    support: full
    description: The installed implementations before and after, and the table as C(omrucm export) prints it.
notes:
  - Linux managed machines only. The store follows C(OMRU_REGISTRY_ROOT) as the library and the tool do.
  - An entry the library cannot list (a name longer than 38 characters, one this account may not read)
    counts as missing; C(omrucm installed) names such entries.
seealso:
  - module: omru.confmgr.info
"""

EXAMPLES = r"""
- name: The vendor's implementation is installed
  omru.confmgr.registration:
    guid: 11111111-2222-3333-4444-555555555555
    name: Kestrune OMRU
  become: true

- name: The old one is gone, and so are its choices
  omru.confmgr.registration:
    guid: AAAAAAAA-2222-3333-4444-555555555555
    state: absent
  become: true
"""

RETURN = r"""
registered:
  description: Whether the implementation is registered after the task (in check mode, as it would be).
  returned: success
  type: bool
friendly_name:
  description: Its friendly name after the task, or null.
  returned: success
  type: str
  sample: Kestrune OMRU
messages:
  description: What C(omrucm) printed, one line each; empty when nothing was run.
  returned: success
  type: list
  elements: str
  sample: ["registered 11111111-2222-3333-4444-555555555555 as 'Kestrune OMRU'"]
table:
  description: The whole table after the task, as C(omrucm export) prints it.
  returned: success
  type: dict
differences:
  description: What changed in the table, one line each, as C(omrucm import) prints them.
  returned: success
  type: list
  elements: str
status:
  description: The library's status name, when the library refused.
  returned: failure
  type: str
"""

import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.omru.confmgr.plugins.module_utils.confmgr import (
    FRIENDLY_NAME_MAX_BYTES,
    Refusal,
    checked_guid,
    export_document,
    export_text,
    differences,
    read_table,
    run,
    shown,
    upper,
    without_implementation,
)


def registered_name(installed, guid):
    return next((friendly for name, friendly in installed if upper(name) == guid), None)


def names_implementation(model, guid):
    return without_implementation(model, guid) != model


def checked_name(name):
    data = name.encode("utf-8", "surrogateescape")
    if not data or len(data) > FRIENDLY_NAME_MAX_BYTES or b"\n" in data or b"\r" in data or b"\0" in data:
        raise Refusal(f"name must have 1 to {FRIENDLY_NAME_MAX_BYTES} bytes on one line")
    return name


def installed_text(installed):
    return "".join(f"{shown(name)} {shown(friendly)}\n" for name, friendly in installed)


def main():
    module = AnsibleModule(
        argument_spec={
            "guid": {"type": "str", "required": True},
            "name": {"type": "str"},
            "state": {"type": "str", "default": "present", "choices": ["present", "absent"]},
            "force": {"type": "bool", "default": False},
            "keep_choices": {"type": "bool", "default": False},
        },
        required_if=[("state", "present", ("name",))],
        supports_check_mode=True,
    )

    def body():
        params = module.params
        guid = checked_guid(params["guid"])
        present = params["state"] == "present"
        before, installed_before, _ = read_table()
        old_name = registered_name(installed_before, guid)
        if present:
            name = checked_name(params["name"])
            command = ["register", guid, name] + (["--force"] if params["force"] else [])
            to_do = old_name != name
            predicted_table = before
            predicted_installed = sorted([(n, f) for n, f in installed_before if upper(n) != guid] + [(guid, name)])
        else:
            keep = params["keep_choices"]
            command = ["unregister", guid] + (["--keep-choices"] if keep else [])
            to_do = old_name is not None or (not keep and names_implementation(before, guid))
            predicted_table = before if keep else without_implementation(before, guid)
            predicted_installed = [(n, f) for n, f in installed_before if upper(n) != guid]

        messages = []
        after, installed_after = before, installed_before
        if to_do and module.check_mode:
            after, installed_after = predicted_table, predicted_installed
        elif to_do:
            tool = module.get_bin_path("omrucm", required=True)
            code, out, err = module.run_command([tool] + command)
            if code != 0:
                message = err.strip() or f"omrucm {command[0]} exited with {code}"
                status = re.search(r"\((CM_[A-Z_]+)\)$", message)
                raise Refusal(message, status.group(1) if status else None)
            messages = out.splitlines()
            after, installed_after, _ = read_table()
        changed = after != before or installed_after != installed_before
        new_name = registered_name(installed_after, guid)
        result = {"changed": changed, "registered": new_name is not None,
                  "friendly_name": None if new_name is None else shown(new_name), "messages": messages,
                  "table": export_document(after), "differences": differences(before, after)}
        if module._diff:
            result["diff"] = [
                {"before": installed_text(installed_before), "after": installed_text(installed_after),
                 "before_header": "installed implementations", "after_header": "installed implementations"},
                {"before": export_text(before), "after": export_text(after),
                 "before_header": "conflict table", "after_header": "conflict table"},
            ]
        return result

    run(module, body)


if __name__ == "__main__":
    main()
