# -*- coding: utf-8 -*-
# Copyright: the omruConfMgr developers
# MIT License (see LICENSE in the omruConfMgr source tree)
"""What the modules of omru.confmgr share.

Every module reads and edits the managed machine's conflict table through the Python
package omruconfmgr, so every change goes through the library, its machine-wide lock and its
checks. The table is described by a *model*: the export document of ``omrucm export`` with
texts as Python strings (bytes that are not UTF-8 kept as lone surrogates, as the package
hands them out). A module's edit is made in memory, the table is read again, and only a
table that differs is written, with the flush mode that refuses to overwrite another
process's write; a refused write is worked out again on the new table.
"""

from __future__ import annotations

import contextlib
import copy
import json
import os
import re
import shutil
import tempfile
import uuid

try:
    from omruconfmgr import AnotherProcessWrote, ConflictTable, ConflictTableError, InvalidGuid, SetupFailed, layout
    from omruconfmgr._header import (
        OMRUCM_COMMENT_BUFFER_SIZE,
        OMRUCM_FRIENDLY_NAME_BUFFER_SIZE,
        OMRUCM_SESSION_TYPE_BUFFER_SIZE,
    )
except ImportError:  # reported by require_package(), as a failed task
    HAS_OMRUCONFMGR = False
    AnotherProcessWrote = ConflictTableError = InvalidGuid = SetupFailed = None  # type: ignore
    ConflictTable = layout = None  # type: ignore
    OMRUCM_COMMENT_BUFFER_SIZE = OMRUCM_FRIENDLY_NAME_BUFFER_SIZE = OMRUCM_SESSION_TYPE_BUFFER_SIZE = 0
else:
    HAS_OMRUCONFMGR = True

EXPORT_FORMAT = "omrucm-export"
EXPORT_FORMAT_VERSION = 1
SHOW_FORMAT_VERSION = 1
ATTEMPTS = 20
"""How often a write refused because another process wrote first is worked out again."""
# The longest texts the library stores: its buffer sizes less the terminating zero.
SESSION_TYPE_MAX_BYTES = OMRUCM_SESSION_TYPE_BUFFER_SIZE - 1
COMMENT_MAX_BYTES = OMRUCM_COMMENT_BUFFER_SIZE - 1
FRIENDLY_NAME_MAX_BYTES = OMRUCM_FRIENDLY_NAME_BUFFER_SIZE - 1

_GUID = re.compile(r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\Z")
_ASCII_UPPER = {code: code - 32 for code in range(ord("a"), ord("z") + 1)}

# What an administrator can do about a status, added to the message of a failed task.
_HINTS = {
    "CM_ERROR_SETUP": "the data folder is missing (see omrucm setup), or the implementation is disabled",
    "CM_ERROR_FILE_ACCESS": "this account may not read or write the table, or its folder; see omrucm setup",
    "CM_ERROR_SYSTEM": "the table holds an entry that cannot be read (see omrucm show)",
    "CM_ERROR_ALLOC": "the managed machine ran out of memory; nothing written",
    "CM_WARN_NOTHING_WRITTEN": "other processes kept writing the table; nothing written, try again",
}


class Refusal(Exception):
    """A task the module does not carry out; ``status`` names the library's status where
    the library gave one."""

    def __init__(self, message, status=None):
        super().__init__(message)
        self.message = message
        self.status = status


def upper(text):
    """Upper-cases a to z only, as the library does for GUID strings and session types."""
    return text.translate(_ASCII_UPPER)


def checked_guid(text, what="guid"):
    """The GUID string in upper case; a Refusal for anything the library would refuse."""
    if not isinstance(text, str) or not _GUID.match(text):
        message = f"{what} is not a GUID string (8-4-4-4-12 hexadecimal digits): {text!r}"
        if isinstance(text, str) and text.startswith("{") and text.endswith("}") and _GUID.match(text[1:-1]):
            message += f"; write it without the braces: {text[1:-1]}"
        raise Refusal(message, "CM_ERROR_INVALID_GUID")
    return upper(text)


def checked_word(value, what):
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= 0xFFFF:
        raise Refusal(f"{what} must be an integer from 0 to 65535, not {value!r}")
    return value


def _bytes(text):
    return text.encode("utf-8", "surrogateescape")


def checked_session_type(text, what="session_type"):
    if not isinstance(text, str):
        raise Refusal(f"{what} is no text")
    data = _bytes(text)
    if len(data) > SESSION_TYPE_MAX_BYTES:
        raise Refusal(f"{what} is longer than {SESSION_TYPE_MAX_BYTES} bytes")
    for character in text:
        if ord(character) < 0x20 or ord(character) == 0x7F:
            raise Refusal(f"{what} holds the control character U+{ord(character):04X}")
    return upper(text)


def checked_comment(text, what="comment"):
    if not isinstance(text, str):
        raise Refusal(f"{what} is no text")
    data = _bytes(text)
    if b"\0" in data:
        raise Refusal(f"{what} holds a zero byte")
    if len(data) > COMMENT_MAX_BYTES:
        raise Refusal(f"{what} is longer than {COMMENT_MAX_BYTES} bytes")
    return text


# ---- The export document -------------------------------------------------------------------


def text_json(text):
    """A text as the export writes it: a JSON string when it is UTF-8, else its bytes."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return {"hex": _bytes(text).hex().upper()}
    return text


def printable(text):
    """A text for one line of a message: control characters, and bytes that are not UTF-8
    (which a task's result could not carry), as \\xNN."""
    def one(c):
        code = ord(c)
        if code < 0x20 or code == 0x7F:
            return f"\\x{code:02X}"
        if 0xDC80 <= code <= 0xDCFF:  # a byte that surrogateescape kept
            return f"\\x{code - 0xDC00:02X}"
        return c

    return "".join(one(c) for c in text)


def shown(text):
    """A text as ``omrucm show --json`` gives it: bytes that are not UTF-8 as U+FFFD."""
    return _bytes(text).decode("utf-8", "replace")


def empty_model():
    return {"storeConflictsOnly": False, "preferred": None, "disabled": [], "resources": []}


def export_document(model):
    """The model as the JSON value ``omrucm export`` prints, members in its order."""
    return {
        "format": EXPORT_FORMAT,
        "formatVersion": EXPORT_FORMAT_VERSION,
        "storeConflictsOnly": model["storeConflictsOnly"],
        "preferred": model["preferred"],
        "disabled": list(model["disabled"]),
        "resources": [
            {
                "interfaceType": resource["interfaceType"],
                "interfaceNumber": resource["interfaceNumber"],
                "sessionType": text_json(resource["sessionType"]),
                "handlers": [
                    {
                        "clsid": text_json(handler["clsid"]),
                        "userSpecified": handler["userSpecified"],
                        "comments": text_json(handler["comments"]),
                    }
                    for handler in resource["handlers"]
                ],
            }
            for resource in model["resources"]
        ],
    }


def handler_json(handler):
    """One handler as the export writes it; None stays None."""
    if handler is None:
        return None
    return {"clsid": text_json(handler["clsid"]), "userSpecified": handler["userSpecified"],
            "comments": text_json(handler["comments"])}


def export_text(model):
    """The text ``omrucm export`` prints for the model, so that a diff reads as one."""
    return json.dumps(export_document(model), indent=2, ensure_ascii=False) + "\n"


def _refuse_duplicates(pairs):
    seen = {}
    for name, value in pairs:
        if name in seen:
            raise Refusal(f"the document is not an export of omrucm: the member {name!r} is given twice in one object")
        seen[name] = value
    return seen


def _malformed(what):
    raise Refusal(f"the document is not an export of omrucm: {what}")


def _member(value, name):
    if not isinstance(value, dict) or name not in value:
        _malformed(f"no member {name}")
    return value[name]


def _text_from_json(value, what):
    if isinstance(value, str):
        return value
    if not isinstance(value, dict) or not isinstance(value.get("hex"), str):
        _malformed(f"{what} is no text")
    digits = value["hex"]
    if len(digits) % 2 or any(c not in "0123456789abcdefABCDEF" for c in digits):
        _malformed(f"{what} holds a bad hex text")
    return bytes.fromhex(digits).decode("utf-8", "surrogateescape")


def _word_from_json(value, what):
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= 0xFFFF:
        _malformed(f"{what} is not 0 to 65535")
    return value


def parse_document(document):
    """The model a document stands for, under the import's rules: GUID strings and session
    types upper-cased, the disabled ones sorted and merged. ``document`` is the JSON text or
    the value it parses to; a Refusal names what is wrong with it."""
    if isinstance(document, (str, bytes)):
        try:
            document = json.loads(document, object_pairs_hook=_refuse_duplicates)
        except RecursionError:
            raise Refusal("the document is not an export of omrucm: it nests too deep") from None
        except ValueError as error:
            if isinstance(error, Refusal):
                raise
            raise Refusal(f"the document is not JSON: {error}") from None
    if not isinstance(document, dict):
        _malformed("not a JSON object")
    if _member(document, "format") != EXPORT_FORMAT:
        _malformed(f"its format is not {EXPORT_FORMAT}")
    version = _member(document, "formatVersion")
    if isinstance(version, bool) or not isinstance(version, int) or version != EXPORT_FORMAT_VERSION:
        raise Refusal(
            f"the document has format version {json.dumps(version)[:40]}; "
            f"this collection reads version {EXPORT_FORMAT_VERSION} only"
        )
    model = empty_model()
    conflicts_only = _member(document, "storeConflictsOnly")
    if not isinstance(conflicts_only, bool):
        _malformed("storeConflictsOnly is not true or false")
    model["storeConflictsOnly"] = conflicts_only
    preferred = _member(document, "preferred")
    if preferred is not None and not isinstance(preferred, str):
        _malformed("preferred is not a GUID string or null")
    model["preferred"] = None if preferred is None else upper(preferred)
    disabled = _member(document, "disabled")
    if not isinstance(disabled, list) or not all(isinstance(clsid, str) for clsid in disabled):
        _malformed("disabled is not a list of GUID strings")
    model["disabled"] = sorted({upper(clsid) for clsid in disabled})
    resources = _member(document, "resources")
    if not isinstance(resources, list):
        _malformed("resources is not a list")
    for position, entry in enumerate(resources):
        session = upper(_text_from_json(_member(entry, "sessionType"), "sessionType"))
        try:
            checked_session_type(session, f"the session type of resource {position}")
        except Refusal as refusal:
            _malformed(refusal.message)
        handlers = _member(entry, "handlers")
        if not isinstance(handlers, list):
            _malformed("handlers is not a list")
        resource = {
            "interfaceType": _word_from_json(_member(entry, "interfaceType"), "interfaceType"),
            "interfaceNumber": _word_from_json(_member(entry, "interfaceNumber"), "interfaceNumber"),
            "sessionType": session,
            "handlers": [],
        }
        for handler in handlers:
            clsid = _member(handler, "clsid")
            if not isinstance(clsid, str):
                _malformed("a clsid is not a GUID string")
            comments = _text_from_json(_member(handler, "comments"), "comments")
            try:
                checked_comment(comments, f"a comment of resource {position}")
            except Refusal as refusal:
                _malformed(refusal.message)
            resource["handlers"].append(
                {
                    "clsid": upper(clsid),
                    "userSpecified": _word_from_json(_member(handler, "userSpecified"), "userSpecified"),
                    "comments": comments,
                }
            )
        model["resources"].append(resource)
    return model


# ---- Looking things up in a model ------------------------------------------------------------


def same_key(resource, interface_type, interface_number, session_type):
    return (
        resource["interfaceType"] == interface_type
        and resource["interfaceNumber"] == interface_number
        and upper(resource["sessionType"]) == upper(session_type)
    )


def find_resource(model, interface_type, interface_number, session_type):
    """The first resource of that key (the one the library finds), or None."""
    for resource in model["resources"]:
        if same_key(resource, interface_type, interface_number, session_type):
            return resource
    return None


def find_handler(resource, clsid):
    if resource is None:
        return None
    for handler in resource["handlers"]:
        if upper(handler["clsid"]) == upper(clsid):
            return handler
    return None


def chosen_handler(resource):
    """The handler the library hands out: the first one whose mark is not 0."""
    if resource is None:
        return None
    return next((handler for handler in resource["handlers"] if handler["userSpecified"] != 0), None)


def named_guids(model):
    """Every GUID string the model names, upper-cased."""
    names = set(model["disabled"])
    if model["preferred"]:
        names.add(upper(model["preferred"]))
    for resource in model["resources"]:
        names.update(upper(handler["clsid"]) for handler in resource["handlers"])
    return names


def granted_guids(model):
    """The GUID strings the model gives a handler or the preferred mark: those that must be
    installed."""
    names = set()
    if model["preferred"]:
        names.add(upper(model["preferred"]))
    for resource in model["resources"]:
        names.update(upper(handler["clsid"]) for handler in resource["handlers"])
    return names


def without_implementation(model, clsid):
    """The model less the implementation's handlers (and the resources left without one)
    and its preferred mark, as unregistering it leaves the table."""
    result = copy.deepcopy(model)
    clsid = upper(clsid)
    if result["preferred"] and upper(result["preferred"]) == clsid:
        result["preferred"] = None
    kept = []
    for resource in result["resources"]:
        resource["handlers"] = [h for h in resource["handlers"] if upper(h["clsid"]) != clsid]
        if resource["handlers"]:
            kept.append(resource)
    result["resources"] = kept
    return result


def differences(before, after):
    """What making ``before`` equal to ``after`` changes, one line each, as omrucm import
    prints them."""
    lines = []
    if before["storeConflictsOnly"] != after["storeConflictsOnly"]:
        lines.append("store conflicts only: " + ("yes" if after["storeConflictsOnly"] else "no"))
    if before["preferred"] != after["preferred"]:
        lines.append("preferred: " + (after["preferred"] or "none"))
    was, will = set(before["disabled"]), set(after["disabled"])
    lines.extend("enable " + clsid for clsid in sorted(was - will))
    lines.extend("disable " + clsid for clsid in sorted(will - was))

    def key(resource):
        return f"{resource['interfaceType']} {resource['interfaceNumber']} {printable(resource['sessionType'])}"

    def handlers(resource):
        chosen = chosen_handler(resource)
        names = [h["clsid"] + (" (chosen)" if h is chosen else "") for h in resource["handlers"]]
        return ", ".join(names) if names else "no handlers"

    def index(model):
        keys = {}
        for resource in model["resources"]:
            keys.setdefault((resource["interfaceType"], resource["interfaceNumber"], resource["sessionType"]), resource)
        return keys

    old, new = index(before), index(after)
    for resource in before["resources"]:
        if (resource["interfaceType"], resource["interfaceNumber"], resource["sessionType"]) not in new:
            lines.append("remove resource " + key(resource))
    for resource in after["resources"]:
        found = old.get((resource["interfaceType"], resource["interfaceNumber"], resource["sessionType"]))
        if found is None:
            lines.append(f"add resource {key(resource)}: {handlers(resource)}")
        elif found["handlers"] != resource["handlers"]:
            lines.append(f"change resource {key(resource)}: {handlers(resource)}")
    if not lines and before["resources"] != after["resources"]:
        lines.append("put the resources in the document's order")
    return lines


# ---- Reading the table -------------------------------------------------------------------------


def read_installed(table):
    """The installed implementations as the library lists them."""
    return [(entry.key_name, entry.friendly_name) for entry in table.installed()]


def is_disabled(table, clsid):
    """Whether the table disables the implementation; None for a name that is no GUID."""
    try:
        return not table.is_enabled(clsid)
    except ConflictTableError:
        return None


def read_model(table, named):
    """The table as a model. The library cannot list the disabled implementations, so the
    model's are those among ``named``, the handlers' and the preferred one."""
    model = empty_model()
    model["storeConflictsOnly"] = table.store_conflicts_only
    model["preferred"] = table.preferred
    for resource in table.resources():
        model["resources"].append(
            {
                "interfaceType": resource.key.interface_type,
                "interfaceNumber": resource.key.interface_number,
                "sessionType": resource.key.session_type,
                "handlers": [
                    {"clsid": h.clsid, "userSpecified": h.user_specified, "comments": h.comments}
                    for h in resource.handlers
                ],
            }
        )
    candidates = {upper(name) for name in named} | named_guids(model)
    model["disabled"] = sorted(clsid for clsid in candidates if is_disabled(table, clsid))
    return model


def show_document(table, path, installed):
    """What ``omrucm show --json`` prints for the table."""
    model = read_model(table, {upper(name) for name, _ in installed})
    resources = []
    for position, resource in enumerate(model["resources"]):
        chosen = chosen_handler(resource)
        resources.append(
            {
                "index": position,
                "interfaceType": resource["interfaceType"],
                "interfaceNumber": resource["interfaceNumber"],
                "sessionType": shown(resource["sessionType"]),
                "handlers": [
                    {
                        "clsid": shown(h["clsid"]),
                        "chosen": h is chosen,
                        "userSpecified": h["userSpecified"],
                        "comments": shown(h["comments"]),
                    }
                    for h in resource["handlers"]
                ],
            }
        )
    listed = []
    for name, friendly in installed:
        disabled = is_disabled(table, name)
        listed.append({"keyName": shown(name), "friendlyName": shown(friendly),
                       "enabled": None if disabled is None else not disabled})
    return {
        "formatVersion": SHOW_FORMAT_VERSION,
        "tablePath": path,
        "storeConflictsOnly": model["storeConflictsOnly"],
        "preferred": None if model["preferred"] is None else shown(model["preferred"]),
        "disabled": model["disabled"],
        "resources": resources,
        "installed": listed,
    }


# ---- Editing the table ------------------------------------------------------------------------


def _refused_guid(error, clsid, when_disabled):
    if isinstance(error, InvalidGuid):
        return Refusal(f"not a GUID string: {clsid}", error.name)
    if isinstance(error, SetupFailed):
        return Refusal(when_disabled + clsid, error.name)
    return None


def add_handler(table, resource, clsid, mark, comment):
    try:
        table.add_handler(resource["interfaceType"], resource["interfaceNumber"], resource["sessionType"],
                          clsid, chosen=mark, comment=comment)
    except ConflictTableError as error:
        refusal = _refused_guid(error, clsid, "implementation is disabled, so it gets no handler: ")
        if refusal:
            raise refusal from None
        raise


def set_enabled(table, clsid, enabled):
    try:
        table.set_enabled(clsid, enabled)
    except ConflictTableError as error:
        refusal = _refused_guid(error, clsid, "")
        if refusal:
            raise refusal from None
        raise


def set_preferred(table, clsid):
    try:
        table.preferred = clsid
    except ConflictTableError as error:
        refusal = _refused_guid(error, clsid, "implementation is disabled, so it cannot be preferred: ")
        if refusal:
            raise refusal from None
        raise


def rebuild_resources(table, resources, store_conflicts_only):
    """Replaces every resource by ``resources``, in their order and with their marks and
    comments. The library has no call that changes a comment alone, nor one that moves a
    resource, so they are all made again, as the import does."""
    table.store_conflicts_only = False  # no pruning while resources come in
    table.clear_resources()
    for resource in resources:
        for handler in resource["handlers"]:
            add_handler(table, resource, handler["clsid"], handler["userSpecified"], handler["comments"])
    table.store_conflicts_only = store_conflicts_only


def clear_preferred(table, clsid):
    """No call clears the preferred mark; disabling removes it (with the implementation's
    handlers), so the implementation is disabled and enabled again, or the reverse when it
    is disabled, and ends as it began."""
    first = not table.is_enabled(clsid)
    set_enabled(table, clsid, first)
    set_enabled(table, clsid, not first)


def make_equal(table, current, target):
    """Makes the table, which reads as ``current``, equal to ``target``, in memory."""
    table.store_conflicts_only = False
    table.clear_resources()
    if current["preferred"] and current["preferred"] != target["preferred"]:
        clear_preferred(table, upper(current["preferred"]))
    for clsid in current["disabled"]:
        set_enabled(table, clsid, True)
    for resource in target["resources"]:
        for handler in resource["handlers"]:
            add_handler(table, resource, handler["clsid"], handler["userSpecified"], handler["comments"])
    for clsid in target["disabled"]:
        set_enabled(table, clsid, False)
    if target["preferred"]:
        set_preferred(table, target["preferred"])
    table.store_conflicts_only = target["storeConflictsOnly"]


def _hold(table):
    """Gives a clean table an unsaved change that alters nothing (an implementation no table
    names is disabled and enabled again), so that every later call answers from this one
    version of the file instead of loading another one written meanwhile."""
    while True:
        unnamed = str(uuid.uuid4()).upper()
        if table.is_enabled(unnamed):
            break
    table.set_enabled(unnamed, False)
    table.set_enabled(unnamed, True)


def data_folder(environ=None):
    """The data folder as the library finds it on Linux."""
    try:
        return layout.data_folder(environ)
    except ValueError as error:
        raise Refusal(str(error), "CM_ERROR_FILE_ACCESS") from None


@contextlib.contextmanager
def _environment(name, value):
    old = os.environ.get(name)
    os.environ[name] = value
    try:
        yield
    finally:
        if old is None:
            del os.environ[name]
        else:
            os.environ[name] = old


def _close(table):
    """Closes the table; the last close would write unsaved changes, so they go first."""
    try:
        if table.dirty:
            table.reload()
    finally:
        table.close()


@contextlib.contextmanager
def open_table(private, factory=None):
    """Opens the table; yields it with the path of the machine's table file.

    A private table is a copy of the file in a folder of its own: what the library does
    when it opens a table (writing the default table where none is, or where the file does
    not load, keeping the damaged copy) then happens to the copy, so a read or a check run
    leaves the machine's files as they are."""
    factory = factory or ConflictTable
    folder = data_folder()
    path = os.path.join(folder, layout.TABLE_FILE)
    if not private:
        table = factory()
        try:
            yield table, path
        finally:
            _close(table)
        return
    if not os.path.isdir(folder):
        raise Refusal(f"cannot open the table: the data folder {folder} is missing; see omrucm setup", "CM_ERROR_SETUP")
    scratch = tempfile.mkdtemp(prefix="omru-confmgr-")
    try:
        copy_folder = os.path.join(scratch, *layout.DATA_FOLDER)
        os.makedirs(copy_folder)
        try:
            # One open of the file: a writer replaces the table by a rename, so this reads one version.
            shutil.copyfile(path, os.path.join(copy_folder, layout.TABLE_FILE))
        except FileNotFoundError:
            pass
        except PermissionError:
            raise Refusal(f"may not read the table {path}; see omrucm setup", "CM_ERROR_FILE_ACCESS") from None
        with _environment("OMRU_COMMON_APPDATA", scratch):
            table = factory()
            try:
                yield table, path
            finally:
                _close(table)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


class Outcome:
    """What a module did to the table (or, in check mode, would do)."""

    def __init__(self, changed, before, after, path, extra=None):
        self.changed = changed
        self.before = before
        self.after = after
        self.path = path
        self.extra = extra or {}

    def result(self, diff_wanted):
        result = {"changed": self.changed, "table": export_document(self.after),
                  "differences": differences(self.before, self.after)}
        result.update(self.extra)
        if diff_wanted:
            result["diff"] = {"before": export_text(self.before), "after": export_text(self.after),
                              "before_header": self.path, "after_header": self.path}
        return result


def change_table(edit, check_mode, named=(), require_installed=(), force=False, factory=None, attempts=ATTEMPTS,
                 verify=None):
    """Makes one change to the table and writes it, or reports what it would change.

    ``edit(table, before)`` makes the change in memory on a table that reads as ``before``
    and may return a dict for the result. The table is written only when it reads
    differently afterwards, with the flush mode that refuses to overwrite another process's
    write; then the change is worked out again on the new table, at most ``attempts`` times.
    ``require_installed`` names implementations that must be installed unless ``force``;
    it may be a function of ``before``. ``verify(after)`` may refuse the result before
    anything is written.
    """
    if not check_mode:
        # A machine without a table file: what would not change the table must not make one.
        if not os.path.exists(os.path.join(data_folder(), layout.TABLE_FILE)):
            probe = change_table(edit, True, named, require_installed, force, factory, attempts, verify)
            if not probe.changed:
                return probe
    with open_table(check_mode, factory) as (table, path):
        installed = read_installed(table)
        installed_names = {upper(name) for name, _ in installed}
        names = set(named) | installed_names
        for _ in range(attempts):
            _hold(table)
            before = read_model(table, names)
            wanted = require_installed(before) if callable(require_installed) else require_installed
            missing = sorted({upper(clsid) for clsid in wanted} - installed_names)
            if missing and not force:
                table.reload()
                raise Refusal(
                    "not installed on this machine: " + ", ".join(missing)
                    + " (omrucm installed lists what is; force: true uses it all the same)"
                )
            try:
                extra = edit(table, before) or {}
                after = read_model(table, names | set(before["disabled"]))
                if verify is not None:
                    verify(after)
            except BaseException:
                table.reload()
                raise
            if after == before or check_mode:
                table.reload()
                return Outcome(after != before, before, after, path, extra)
            try:
                table.flush()
            except AnotherProcessWrote:
                table.reload()  # work it out again on the table the other process wrote
                continue
            return Outcome(True, before, after, path, extra)
    raise Refusal(f"other processes wrote the table before each of {attempts} writes; nothing written, try again",
                  "CM_WARN_NOTHING_WRITTEN")


def read_table(factory=None):
    """The table as a model, the installed implementations and the path, read from a
    private copy (nothing of the machine's is written)."""
    with open_table(True, factory) as (table, path):
        installed = read_installed(table)
        _hold(table)
        model = read_model(table, {upper(name) for name, _ in installed})
        show = show_document(table, path, installed)
        table.reload()
        return model, installed, show


# ---- Running a module -----------------------------------------------------------------------


def key_options():
    """The options that name a resource."""
    return {
        "interface_type": {"type": "int", "required": True},
        "interface_number": {"type": "int", "required": True},
        "session_type": {"type": "str", "required": True},
    }


def checked_key(params):
    return (
        checked_word(params["interface_type"], "interface_type"),
        checked_word(params["interface_number"], "interface_number"),
        checked_session_type(params["session_type"]),
    )


def run(module, body):
    """Runs ``body()``, which returns the result; every failure becomes a failed task that
    names its cause and, where the library gave one, its status."""
    if not HAS_OMRUCONFMGR:
        module.fail_json(msg="the Python package omruconfmgr is not installed on the managed machine "
                             "(Debian: python3-omruconfmgr)")
    try:
        result = body()
    except Refusal as refusal:
        failure = {"msg": refusal.message}
        if refusal.status:
            failure["status"] = refusal.status
            if f"({refusal.status})" not in refusal.message:
                failure["msg"] += f" ({refusal.status})"
        module.fail_json(**failure)
    except ConflictTableError as error:
        # A refused write of a package that says why already names the group and the remedy.
        hint = None if getattr(error, "strerror", None) else _HINTS.get(error.name)
        module.fail_json(msg=f"{error}{': ' + hint if hint else ''}", status=error.name)
    except OSError as error:
        module.fail_json(msg=f"cannot load or use the omruConfMgr library: {error} "
                             "(Debian: libomruconfmgr1 and python3-omruconfmgr)")
    except ValueError as error:
        module.fail_json(msg=str(error))
    module.exit_json(**result)
