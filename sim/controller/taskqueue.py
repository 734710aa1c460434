"""The update task queue: items the scenario seeds, what a host may write into them, and what the
controller and the firmware do to them on their own.

A host (the agent) may only write the items it is to carry out, and only along the road an item
takes: Pending to InProgress (taken) or Expired, InProgress to Complete or Exception, and a
Complete item again (its result after a reset). Items of other parties move by the scenario's
`task_progress` timeline, counted from the host's first read of the item, or by the control op
`task`; firmware items complete when the host resets."""

import copy
import time

from scenario import ScenarioError, add_key, objects_by_id
from stored import Stored, merge

REDFISH = "/redfish/v1"
TASK_STATES = ("Pending", "InProgress", "Complete", "Expired", "Exception")
CHANGE_MEMBERS = {"State", "ResultLog", "Result"}
# The states a host may move an item to, by the item's state.
HOST_MOVES = {"Pending": ("InProgress", "Expired"), "InProgress": ("Complete", "Exception"),
              "Complete": ("Complete",)}
AGENT_PARTY = "runtimeagent"
FIRMWARE_PARTY = "uefi"
RESULT_LOG_LIMIT = 2048
FIRMWARE_RESULT = {"MessageId": "Success"}


def check_change(change):
    """A change the controller itself makes; ValueError for one it cannot hold."""
    if not isinstance(change, dict):
        raise ValueError("a change is a JSON object")
    unknown = set(change) - CHANGE_MEMBERS
    if unknown:
        raise ValueError("a task item takes no %s" % ", ".join(sorted(unknown)))
    if "State" in change and change["State"] not in TASK_STATES:
        raise ValueError("State must be one of %s" % ", ".join(TASK_STATES))
    if "ResultLog" in change and not isinstance(change["ResultLog"], str):
        raise ValueError("ResultLog is a text")
    if "Result" in change and (not isinstance(change["Result"], dict) or set(change["Result"]) != {"MessageId"}
                               or not isinstance(change["Result"]["MessageId"], str)
                               or not change["Result"]["MessageId"]):
        raise ValueError('Result is {"MessageId": TEXT}')


def _progress(value):
    if not isinstance(value, dict) or not all(isinstance(v, list) for v in value.values()):
        raise ScenarioError("must be an object of id -> list of steps")
    for task_id, steps in value.items():
        for step in steps:
            after = step.get("after") if isinstance(step, dict) else None
            if isinstance(after, bool) or not isinstance(after, (int, float)) or not 0 <= after <= 86400:
                raise ScenarioError("%s: each step is an object with after 0..86400 seconds" % task_id)
            rest = {k: v for k, v in step.items() if k != "after"}
            if rest == {"delete": True}:
                continue
            try:
                check_change(rest)
            except ValueError as problem:
                raise ScenarioError("%s: %s (or {\"delete\": true})" % (task_id, problem)) from None


add_key("update_tasks", {}, objects_by_id)
add_key("task_progress", {}, _progress)


def parties(item):
    """The item's UpdatableBy in lower case; a single text counts as a one-element list."""
    value = item.get("UpdatableBy")
    values = [value] if isinstance(value, str) else value if isinstance(value, list) else []
    return [v.lower() for v in values if isinstance(v, str)]


def host_change(item, change):
    """A host's PATCH of an item, merged; ValueError, before anything changes, for what the
    controller refuses. An empty change changes nothing and is taken."""
    check_change(change)
    if not change:
        return
    if AGENT_PARTY not in parties(item):
        raise ValueError("the item is not one the host carries out")
    state = change.get("State", item.get("State"))
    held = item.get("State")
    # An item given a State that is no text (a scenario may) is moved by no host.
    if state not in (HOST_MOVES.get(held, ()) if isinstance(held, str) else ()):
        raise ValueError("a host does not move an item from %s to %s" % (item.get("State"), state))
    log = change.get("ResultLog", "")
    if len(log) > RESULT_LOG_LIMIT or any(ord(c) > 0xFF for c in log):
        raise ValueError("ResultLog holds at most %d characters of 8 bits" % RESULT_LOG_LIMIT)
    merge(item, change)


class TaskQueue:
    """The items, by lower-case id, each a Stored resource of the tree."""

    def __init__(self, scenario_of, next_version):
        self._scenario_of = scenario_of
        self._next_version = next_version
        self.seed()

    def seed(self):
        self.items = {}
        for task_id, item in self._scenario_of()["update_tasks"].items():
            body = copy.deepcopy(item)
            body["@odata.id"] = "%s/UpdateService/UpdateTaskQueue/%s/" % (REDFISH, task_id)
            body.setdefault("Id", task_id)
            self.items[task_id.lower()] = Stored(body, self._next_version())
        self.restart_progress()

    def restart_progress(self):
        self._read_at = {}             # lower-case id -> monotonic time of the host's first read
        self._steps_done = {}          # lower-case id -> steps of its timeline carried out

    def current(self):
        self.advance()
        return list(self.items.values())

    def get(self, task_id, by_host):
        """The item as a read finds it; a host's first read starts its timeline."""
        self.advance()
        if by_host and task_id in self.items:
            self._read_at.setdefault(task_id, time.monotonic())
            self.advance()
        return self.items.get(task_id)

    def advance(self):
        """Carries out the steps of the timelines that are due."""
        now = time.monotonic()
        for task_id, steps in self._scenario_of()["task_progress"].items():
            key = task_id.lower()
            if key not in self._read_at:
                continue
            done = self._steps_done.get(key, 0)
            for step in steps[done:]:
                if now - self._read_at[key] < step["after"]:
                    break
                done += 1
                self.change(key, {k: v for k, v in step.items() if k != "after"})
            self._steps_done[key] = done

    def change(self, task_id, change):
        """A change of the controller's own; {"delete": true} takes the item out of the queue."""
        stored = self.items.get(task_id.lower())
        if stored is None:
            return
        if change == {"delete": True}:
            del self.items[task_id.lower()]
            return
        check_change(change)
        self.apply(stored, change)

    def apply(self, stored, change):
        merge(stored.body, copy.deepcopy(change))
        stored.version = self._next_version()

    def host_reset(self):
        """The firmware applies its pending items while the host boots."""
        self.advance()
        for stored in self.items.values():
            if stored.body.get("State") == "Pending" and FIRMWARE_PARTY in parties(stored.body):
                self.apply(stored, {"State": "Complete", "Result": dict(FIRMWARE_RESULT)})
