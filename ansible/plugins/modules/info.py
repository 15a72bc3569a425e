# -*- coding: utf-8 -*-
# Copyright: the omruConfMgr developers
# MIT License (see LICENSE in the omruConfMgr source tree)

from __future__ import annotations

DOCUMENTATION = r"""
---
module: info
short_description: The conflict table and the installed implementations as facts
version_added: "1.0.0"
description:
  - Reads the managed machine's conflict table and its installed implementations through
    the omruConfMgr library and sets the fact C(omru_confmgr) to what C(omrucm show --json)
    prints, and the fact C(omru_confmgr_export) to what C(omrucm export) prints.
  - It never writes. The library reads a copy of the table file, so a machine without a
    table yet gets the default table in the facts and keeps having none.
author:
  - The omruConfMgr developers (@omruconfmgr)
requirements:
  - python3-omruconfmgr (the Python package omruconfmgr) and libomruconfmgr1 on the managed machine
options: {}
attributes:
  check_mode:
    support: full
    description: Reads the same in check mode.
  diff_mode:
    support: none
  facts:
    support: full
notes:
  - Linux managed machines only.
  - 'Text that is not UTF-8 is shown with U+FFFD in C(omru_confmgr), as C(omrucm show --json) shows it,
    and as C({"hex": "..."}) in C(omru_confmgr_export).'
  - A table holding an entry that another program wrote and that cannot be read fails the task with
    C(CM_ERROR_SYSTEM); C(omrucm show) shows which.
seealso:
  - module: omru.confmgr.table
"""

EXAMPLES = r"""
- name: Read the table
  omru.confmgr.info:

- name: Show the handlers of every resource of interface type 1
  ansible.builtin.debug:
    msg: "{{ omru_confmgr.resources | selectattr('interfaceType', 'eq', 1) | map(attribute='handlers') | list }}"

- name: Keep the reference station's choices for the others
  ansible.builtin.copy:
    content: "{{ omru_confmgr_export | to_nice_json(indent=2) }}"
    dest: /srv/omru/choices.json
    mode: "0644"
  delegate_to: localhost
"""

RETURN = r"""
ansible_facts:
  description: The facts.
  returned: always
  type: complex
  contains:
    omru_confmgr:
      description:
        - The table and the installed implementations, as C(omrucm show --json) prints them
          (C(formatVersion), C(tablePath), C(storeConflictsOnly), C(preferred), C(disabled),
          C(resources) with C(index) and C(handlers), C(installed) with C(keyName),
          C(friendlyName) and C(enabled)).
      returned: always
      type: dict
      sample: {"formatVersion": 1, "tablePath": "/var/lib/Kestrune/OMRU/ConflictTbl.xml",
               "storeConflictsOnly": false, "preferred": null, "disabled": [], "resources": [],
               "installed": [{"keyName": "11111111-2222-3333-4444-555555555555",
                              "friendlyName": "Kestrune OMRU", "enabled": true}]}
    omru_confmgr_export:
      description: The table's choices, as C(omrucm export) prints them; M(omru.confmgr.table) takes it.
      returned: always
      type: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.omru.confmgr.plugins.module_utils.confmgr import export_document, read_table, run


def main():
    module = AnsibleModule(argument_spec={}, supports_check_mode=True)

    def body():
        model, _, show = read_table()
        return {"changed": False,
                "ansible_facts": {"omru_confmgr": show, "omru_confmgr_export": export_document(model)}}

    run(module, body)


if __name__ == "__main__":
    main()
