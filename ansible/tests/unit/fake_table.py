"""An in-memory stand-in for omruconfmgr.ConflictTable: one table "file" shared by the
tables of several "processes", with the library's rules that the modules' logic depends on
(a clean table follows the file, a dirty one keeps its own; flush mode 1 refuses to write
over a newer file; a disabled implementation gets no handler and loses its handlers and
preferred mark)."""

from __future__ import annotations

import copy

from omruconfmgr import AnotherProcessWrote, Handler, InstalledImplementation, Resource, ResourceKey, SetupFailed
from omruconfmgr import Status


def upper(text: str) -> str:
    return text.translate({c: c - 32 for c in range(ord("a"), ord("z") + 1)})


class Disk:
    """The table file: its content and how often it was written."""

    def __init__(self) -> None:
        self.state = {"conflicts_only": False, "preferred": None, "disabled": set(), "resources": []}
        self.version = 0
        self.writes = 0

    def write(self, state: dict) -> None:
        self.state = copy.deepcopy(state)
        self.version += 1
        self.writes += 1


class FakeTable:
    def __init__(self, disk: Disk, installed: tuple = (), before_flush=None) -> None:
        self.disk = disk
        self._installed = [InstalledImplementation(upper(g), f"{g} name") for g in installed]
        self.before_flush = before_flush
        self.flush_modes: list[int] = []
        self.closed = False
        self._dirty = False
        self.reload()

    # ---- what the library does around every call ------------------------------------------
    def _follow(self) -> None:
        if not self._dirty and self.loaded != self.disk.version:
            self.reload()

    def _edit(self) -> dict:
        self._follow()
        self._dirty = True
        return self.state

    def reload(self) -> None:
        self.state = copy.deepcopy(self.disk.state)
        self.loaded = self.disk.version
        self._dirty = False

    @property
    def dirty(self) -> bool:
        return self._dirty

    def close(self) -> None:
        self.closed = True

    def flush(self, mode: int = 1) -> bool:
        self.flush_modes.append(mode)
        if self.before_flush is not None:
            self.before_flush()
        if not self._dirty:
            return False
        changed = self.loaded != self.disk.version
        if changed and mode == 1:
            raise AnotherProcessWrote(Status.CM_WARN_NOTHING_WRITTEN, "another process wrote")
        self.disk.write(self.state)
        self.loaded = self.disk.version
        self._dirty = False
        return changed

    # ---- reading ----------------------------------------------------------------------------
    def installed(self) -> list:
        self._follow()
        return list(self._installed)

    def is_enabled(self, clsid: str) -> bool:
        return upper(clsid) not in self.state["disabled"]

    @property
    def store_conflicts_only(self) -> bool:
        self._follow()
        return self.state["conflicts_only"]

    @store_conflicts_only.setter
    def store_conflicts_only(self, value: bool) -> None:
        state = self._edit()
        state["conflicts_only"] = bool(value)
        if value:
            state["resources"] = [r for r in state["resources"] if len(r["handlers"]) >= 2]

    @property
    def preferred(self) -> str | None:
        self._follow()
        return self.state["preferred"]

    @preferred.setter
    def preferred(self, clsid: str) -> None:
        if upper(clsid) in self.state["disabled"]:
            raise SetupFailed(Status.CM_ERROR_SETUP, "disabled")
        self._edit()["preferred"] = upper(clsid)

    def resources(self) -> list:
        self._follow()
        found = []
        for index, r in enumerate(self.state["resources"]):
            chosen_seen = False
            handlers = []
            for h in r["handlers"]:
                chosen = h["mark"] != 0 and not chosen_seen
                chosen_seen = chosen_seen or chosen
                handlers.append(Handler(h["clsid"], h["mark"], h["comments"], chosen))
            found.append(Resource(index, ResourceKey(r["type"], r["number"], r["session"]), tuple(handlers)))
        return found

    # ---- editing ----------------------------------------------------------------------------
    def _resource(self, kind: int, number: int, session: str) -> dict | None:
        return next((r for r in self.state["resources"]
                     if (r["type"], r["number"], r["session"]) == (kind, number, upper(session))), None)

    def add_handler(self, kind, number, session, clsid, chosen=False, comment=None) -> None:
        clsid = upper(clsid)
        if clsid in self.state["disabled"]:
            raise SetupFailed(Status.CM_ERROR_SETUP, "disabled")
        state = self._edit()
        mark = int(chosen)
        resource = self._resource(kind, number, session)
        if resource is None:
            resource = {"type": kind, "number": number, "session": upper(session), "handlers": []}
            state["resources"].append(resource)
        handler = next((h for h in resource["handlers"] if h["clsid"] == clsid), None)
        if handler is not None and handler["mark"] == mark:
            return
        for other in resource["handlers"]:
            if other is handler:
                other["mark"], other["comments"] = mark, comment or ""
            elif mark:
                other["mark"] = 0
        if handler is None:
            resource["handlers"].append({"clsid": clsid, "mark": mark, "comments": comment or ""})

    def remove_handler(self, kind, number, session, clsid) -> None:
        state = self._edit()
        resource = self._resource(kind, number, session)
        if resource is not None:
            resource["handlers"] = [h for h in resource["handlers"] if h["clsid"] != upper(clsid)]
            if not resource["handlers"]:
                state["resources"].remove(resource)

    def clear_resources(self) -> None:
        self._edit()["resources"] = []

    def set_enabled(self, clsid: str, enabled: bool) -> None:
        state = self._edit()
        clsid = upper(clsid)
        if enabled:
            state["disabled"].discard(clsid)
            return
        if clsid in state["disabled"]:
            return
        for resource in state["resources"]:
            resource["handlers"] = [h for h in resource["handlers"] if h["clsid"] != clsid]
        state["resources"] = [r for r in state["resources"] if r["handlers"]]
        if state["preferred"] and upper(state["preferred"]) == clsid:
            state["preferred"] = None
        state["disabled"].add(clsid)
