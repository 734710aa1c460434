"""The simulated controller's update task queue: what a host may write into an item, and how the
controller, its timeline and the firmware move items of other parties."""

import time

import pytest

from test_simcontroller import sim  # noqa: F401 (the fixture)
from test_simredfish import Host

QUEUE = "/redfish/v1/UpdateService/UpdateTaskQueue/"


def item(state, party="RuntimeAgent", **extra):
    return dict({"State": state, "UpdatableBy": [party], "Command": "ApplyUpdate", "Filename": "fw1.zip"}, **extra)


def look(sim, task_id):
    return sim.control(op="resource", path=QUEUE + task_id)["resource"]


RESULT = {"MessageId": "Success"}


@pytest.mark.parametrize("state, party, body, status", [
    ("Pending", "RuntimeAgent", {"State": "InProgress", "ResultLog": "!Tamsel!"}, 200),
    ("Pending", "runtimeagent", {"State": "Expired", "ResultLog": "!Tamsel!"}, 200),
    ("InProgress", "RuntimeAgent", {"State": "Complete", "ResultLog": "x" * 2048, "Result": RESULT}, 200),
    ("InProgress", "RuntimeAgent", {"State": "Exception", "Result": {"MessageId": "UpdateFailed"}}, 200),
    ("InProgress", "RuntimeAgent", {}, 200),                                  # changes nothing
    ("Complete", "RuntimeAgent", {"State": "Complete", "ResultLog": "\u00ff", "Result": RESULT}, 200),
    ("Pending", "RuntimeAgent", {"State": "Complete", "Result": RESULT}, 400),  # never taken
    ("Pending", "RuntimeAgent", {"Result": RESULT}, 400),
    ("InProgress", "RuntimeAgent", {"State": "Pending"}, 400),               # only the controller queues
    ("InProgress", "RuntimeAgent", {"State": "InProgress"}, 400),
    ("Exception", "RuntimeAgent", {"State": "Complete"}, 400),               # finished items stay
    ("Expired", "RuntimeAgent", {"ResultLog": "x"}, 400),
    ("Pending", "Bmc", {"State": "InProgress", "ResultLog": "!Tamsel!"}, 400),  # another party's item
    ("Pending", "Uefi", {"State": "InProgress"}, 400),
    ("InProgress", "RuntimeAgent", {"State": "Done"}, 400),
    ("InProgress", "RuntimeAgent", {"State": "Complete", "Name": "x"}, 400),
    ("InProgress", "RuntimeAgent", {"State": "Complete", "ResultLog": "x" * 2049}, 400),
    ("InProgress", "RuntimeAgent", {"State": "Complete", "ResultLog": "\u0100"}, 400),
    ("InProgress", "RuntimeAgent", {"State": "Complete", "ResultLog": 7}, 400),
    ("InProgress", "RuntimeAgent", {"State": "Complete", "Result": {"MessageId": "Success", "x": 1}}, 400),
    ("InProgress", "RuntimeAgent", {"State": "Complete", "Result": {"MessageId": ""}}, 400),
    ("InProgress", "RuntimeAgent", {"State": "Complete", "Result": None}, 400),
    ("InProgress", "RuntimeAgent", {"State": "Complete", "Result": "Success"}, 400),
])
def test_a_host_writes_only_its_own_items_along_their_road(sim, state, party, body, status):
    sim.ok(op="set", key="update_tasks", value={"U1": item(state, party)})
    before = look(sim, "U1")
    assert Host(sim).call_http("PATCH", QUEUE + "U1/", body)[0] == status
    after = look(sim, "U1")
    assert after == (dict(before, **body) if status == 200 else before)


def test_the_timeline_starts_at_the_hosts_first_read_and_can_delete(sim):
    sim.ok(op="set", key="update_tasks", value={"O1": item("Pending", "Bmc"), "O2": item("Pending", "Ostrel")})
    sim.ok(op="set", key="task_progress", value={
        "O1": [{"after": 0.5, "State": "InProgress"}, {"after": 1.5, "State": "Complete", "Result": RESULT}],
        "O2": [{"after": 0.5, "delete": True}]})
    host = Host(sim)
    # Neither the tests' looks nor the expanded queue start a timeline.
    host.call_http("GET", QUEUE + "?$expand=.")
    time.sleep(0.7)
    assert look(sim, "O1")["State"] == "Pending" and look(sim, "O2")["State"] == "Pending"
    start = time.monotonic()
    assert host.call_http("GET", QUEUE + "O1/")[2]["State"] == "Pending"
    assert host.call_http("GET", QUEUE + "o2")[0] == 200
    # A second between the steps: a loaded machine's slow answer still sees each state.
    seen = ["Pending"]
    while seen[-1] != "Complete" and time.monotonic() - start < 10:
        state = host.call_http("GET", QUEUE + "O1/")[2]["State"]
        if seen[-1] != state:
            seen.append(state)
        time.sleep(0.05)
    assert seen == ["Pending", "InProgress", "Complete"]
    assert look(sim, "O1")["Result"] == RESULT
    assert host.call_http("GET", QUEUE + "O2/")[0] == 404
    assert [m["@odata.id"] for m in host.call_http("GET", QUEUE)[2]["Members"]] == [QUEUE + "O1/"]


def test_control_ops_move_delete_and_reset(sim):
    sim.ok(op="set", key="update_tasks", value={
        "A1": item("Pending"), "O1": item("Pending", "Bmc"), "F1": item("Pending", "Uefi"),
        "F2": item("Exception", "Uefi")})
    sim.ok(op="task", id="o1", change={"State": "InProgress", "ResultLog": "flashing"})
    assert look(sim, "O1")["ResultLog"] == "flashing"
    for bad in [dict(op="task", id="O1", change={"State": "Done"}), dict(op="task", id="X9", delete=True),
                dict(op="task", id="O1", change={"Name": "x"})]:
        assert not sim.control(**bad)["ok"], bad
    sim.ok(op="host_reset")
    assert look(sim, "F1")["State"] == "Complete" and look(sim, "F1")["Result"] == RESULT
    assert [look(sim, i)["State"] for i in ("A1", "O1", "F2")] == ["Pending", "InProgress", "Exception"]
    sim.ok(op="task", id="O1", delete=True)
    assert look(sim, "O1") is None
    for bad in [{"O1": [{"after": -1, "State": "Complete"}]}, {"O1": [{"State": "Complete"}]},
                {"O1": [{"after": 1, "delete": True, "State": "Complete"}]}, {"O1": {"after": 1}}]:
        assert not sim.control(op="set", key="task_progress", value=bad)["ok"], bad


def test_a_fault_can_hit_the_patch_of_one_state(sim):
    sim.ok(op="set", key="update_tasks", value={"U1": item("Pending")})
    sim.ok(op="fault", name="redfish", path=QUEUE + "U1/", method="PATCH", state="Complete", status=500)
    host = Host(sim)
    assert host.call_http("PATCH", QUEUE + "U1/", {"State": "InProgress", "ResultLog": "!Tamsel!"})[0] == 200
    assert host.call_http("PATCH", QUEUE + "U1/", {"State": "Complete", "Result": RESULT})[0] == 500
    assert look(sim, "U1")["State"] == "InProgress"
    assert host.call_http("PATCH", QUEUE + "U1/", {"State": "Complete", "Result": RESULT})[0] == 200
