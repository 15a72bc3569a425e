"""Where the library keeps the machine's files on Linux, and where it looks for them.

The values are a copy of the build's generated layout header (omruLayout.h, from
cmake/Layout.cmake), which the package's tests compare with it; nothing else in the package
or in the Ansible collection spells them.
"""

from __future__ import annotations

import os
from collections.abc import Mapping

# The data folder below the all-users application-data folder, as its two names.
DATA_FOLDER = ("Kestrune", "OMRU")
TABLE_FILE = "ConflictTbl.xml"
DAMAGED_SUFFIX = ".damaged"
LOCK_FILE = "ConflictTbl.lock"
# The all-users folder and the registry root when OMRU_COMMON_APPDATA and
# OMRU_REGISTRY_ROOT are unset or empty.
COMMON_APPDATA = "/var/lib"
REGISTRY_ROOT = "/etc/Kestrune/OMRU/registry"
# The installed-implementations key below the registry root, as its two names.
INSTALLED_KEY = ("OMRU.GlobalRM", "VendorSpecificRMs")
# The group whose members may edit the table on a machine set up by the Debian package.
GROUP = "omru"


def data_folder(environ: Mapping[str, str] | None = None) -> str:
    """The data folder as the library finds it: below OMRU_COMMON_APPDATA, else below
    COMMON_APPDATA. Raises ValueError when the variable is not an absolute path, which the
    library counts as a failed folder lookup."""
    environ = os.environ if environ is None else environ
    base = environ.get("OMRU_COMMON_APPDATA") or COMMON_APPDATA
    if not base.startswith("/"):
        raise ValueError(f"OMRU_COMMON_APPDATA is not an absolute path: {base}")
    return os.path.join(base, *DATA_FOLDER)


def table_file(environ: Mapping[str, str] | None = None) -> str:
    """The table file's path as the library composes it."""
    return os.path.join(data_folder(environ), TABLE_FILE)
