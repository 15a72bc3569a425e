# -*- coding: utf-8 -*-
# Copyright: the omruConfMgr developers
# MIT License (see LICENSE in the omruConfMgr source tree)

from __future__ import annotations

DOCUMENTATION = r"""
---
module: table
short_description: The whole conflict table made equal to an exported document
version_added: "1.0.0"
description:
  - Makes the managed machine's conflict table equal to a document that C(omrucm export)
    wrote on another machine, under the rules of C(omrucm import) and in one write, so a
    program reading the table meanwhile sees the old table or the new one, never a part.
  - The document holds the store-conflicts-only setting, the preferred implementation, the
    disabled implementations and every resource in order with its handlers, their marks and
    comments. The table file's path and the installed implementations belong to the machine
    and are not part of it.
  - A document of another format version, one that is not an export, or one that the
    library cannot hold as it is (two chosen handlers in one resource, a handler or a
    resource named twice) is refused and nothing is written.
  - When another process writes the table first, the task is worked out again on that table;
    it never overwrites another process's write.
author:
  - The omruConfMgr developers (@omruconfmgr)
options:
  document:
    description:
      - The document, as its JSON text or as the value it parses to
        (for example C(lookup('ansible.builtin.file', 'choices.json') | from_json)).
      - A member given twice in one object of the JSON text is refused.
    type: raw
  src:
    description: The path of a file on the managed machine that holds the document.
    type: path
  force:
    description:
      - Accepts a document that gives a handler or the preferred mark to an implementation
        that is not installed on the machine. Disabling one never needs it.
    type: bool
    default: false
extends_documentation_fragment:
  - omru.confmgr.confmgr.edit
notes:
  - The library cannot list the disabled implementations. Those the machine disables and
    neither the document, the installed implementations nor the table's handlers name stay
    disabled, as with C(omrucm import).
  - 'Text that is not UTF-8 is written in the document as C({"hex": "..."}) and comes back as those bytes.'
seealso:
  - module: omru.confmgr.info
"""

EXAMPLES = r"""
- name: Every station chooses as the reference station does
  omru.confmgr.table:
    document: "{{ lookup('ansible.builtin.file', 'choices.json') | from_json }}"

- name: The same from a file already on the station
  omru.confmgr.table:
    src: /etc/omru/choices.json
"""

RETURN = r"""
table:
  description: The whole table after the task (in check mode, as it would be), as C(omrucm export) prints it.
  returned: success
  type: dict
  sample: {"format": "omrucm-export", "formatVersion": 1, "storeConflictsOnly": false, "preferred": null,
           "disabled": [], "resources": []}
differences:
  description: What changed (or would change), one line each, as C(omrucm import) prints them.
  returned: success
  type: list
  elements: str
  sample: ["preferred: 11111111-2222-3333-4444-555555555555", "add resource 1 0 PANEL: 11111111-2222-3333-4444-555555555555 (chosen)"]
status:
  description: The library's status name, when the library refused.
  returned: failure
  type: str
  sample: CM_ERROR_SETUP
"""

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_native
from ansible_collections.omru.confmgr.plugins.module_utils.confmgr import (
    Refusal,
    change_table,
    differences,
    granted_guids,
    make_equal,
    named_guids,
    parse_document,
    run,
)


def plan(target):
    """The edit that makes the table equal to the document's model, for change_table."""

    def edit(table, before):
        if differences(before, target):
            make_equal(table, before, target)

    return edit


def verify(target):
    def check(after):
        if after != target:
            raise Refusal("the library cannot hold this document as it is (two chosen handlers in one resource, "
                          "a handler named twice, or a resource named twice); nothing written")

    return check


def main():
    module = AnsibleModule(
        argument_spec={
            "document": {"type": "raw"},
            "src": {"type": "path"},
            "force": {"type": "bool", "default": False},
        },
        mutually_exclusive=[("document", "src")],
        required_one_of=[("document", "src")],
        supports_check_mode=True,
    )

    def body():
        document = module.params["document"]
        if module.params["src"] is not None:
            try:
                with open(module.params["src"], "rb") as source:
                    document = source.read().decode("utf-8")
            except (OSError, UnicodeDecodeError) as error:
                raise Refusal(f"cannot read {module.params['src']}: {to_native(error)}") from None
        target = parse_document(document)
        outcome = change_table(plan(target), module.check_mode, named=named_guids(target),
                               require_installed=granted_guids(target), force=module.params["force"],
                               verify=verify(target))
        return outcome.result(module._diff)

    run(module, body)


if __name__ == "__main__":
    main()
