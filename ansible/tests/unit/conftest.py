"""The collection's module_utils and modules from the source tree, over the project's own
Python package (python/src), with Ansible's module_utils from the installed ansible-core."""

from __future__ import annotations

import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.dirname(os.path.dirname(HERE))
SOURCE = os.path.dirname(COLLECTION)

# Imported as Ansible imports it on a managed machine: ansible_collections.omru.confmgr.
_tree = tempfile.mkdtemp(prefix="omru-collection-")
os.makedirs(os.path.join(_tree, "ansible_collections", "omru"))
os.symlink(COLLECTION, os.path.join(_tree, "ansible_collections", "omru", "confmgr"))
sys.path[:0] = [HERE, _tree, os.path.join(SOURCE, "python", "src")]
