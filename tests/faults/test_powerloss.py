"""Power lost at each step of an update or a change: the agent is killed (kill -9) while it waits for
the answer to each request of its clean run in turn, or before it writes each file it writes, the
host reboots and the command runs again.
That run recovers: the queue, the controller's pages and the store agree, nothing is installed twice,
and a change run again ends as one clean run of it would."""

import os
import re
import subprocess

import pytest

import matrix
import simhost
from conftest import SANITIZER_ENV
from test_queued import agent_pid, installs, item
from test_engine import sim_log
from test_service import wait_for

# name -> the matrix command whose steps lose power. An engine deploy is one more row once built.
UPDATES = {"queued": "deploy"}
TASK = "U1"
FINAL = ("Complete", "Exception")
# Seconds the agent may take to reach the request at which it loses power; it runs slower there,
# so that it still waits for the answer when the test, polling the request log, kills it.
REACH_TIMEOUT = 120
HELD_SPEED = 5

LEARNED = matrix.plan()
# Each request held unanswered: the agent has had the answers of every request before it.
STEPS = [(update, case) for update, command in UPDATES.items()
         for case in matrix.packet_cases(command, LEARNED[command]["requests"]) if case.fault == "no_answer"]
# Commands that change settings or the registration: killed at each request, then run again.
CHANGING = ("set", "importconfig", "register", "deregister")
# The files the agent writes, by their paths: its logs, and what the engine writes there, are left out.
AGENT_FILES = ("/opt/tamsel/", "/usr/local/tamsel/")
NOT_THE_AGENTS = re.compile(r"\.log$|\.tar\.gz$|/dramlo-sim\.jsonl$|/\.sim-\d+\.tmp$| \(deleted\)$")
# A file saved whole is written under a name of its own beside it (a random suffix), then renamed.
SAVED = re.compile(r"\.[A-Za-z0-9]{6}$")
FILE = "file"


def file_cases(name, writes):
    """One case a file the agent writes: the power goes before its first write there. A file saved
    whole is written once, so that is the power lost between its write and its rename. Each is
    placed by its file and the number of paths of its name written before, so that a run writing
    other files in another order still stops there."""
    paths = list(dict.fromkeys(writes))
    for index, path in enumerate(paths):
        if path.startswith(AGENT_FILES) and not NOT_THE_AGENTS.search(path):
            saved = SAVED.sub("", path)
            number = sum(other.startswith(saved) for other in paths[:index + 1])
            yield matrix.Case("%s-file-%03d-%s" % (name, index, os.path.basename(saved)), name, FILE,
                              {"file": saved, "number": number})


CHANGES = [case for command in CHANGING for case in matrix.packet_cases(command, LEARNED[command]["requests"])
           if case.fault == "no_answer"] + [case for command in CHANGING
                                            for case in file_cases(command, LEARNED[command]["writes"])]


def held(logs, spec):
    """Whether the held request has reached the controller."""
    return sum(r["cmd"] & matrix.CMD_MASK == spec["cmd"] for r in logs.requests()) > spec["skip"]


def kill_when(host, argv, reached, what, may_end=False, env=None):
    """Runs the command until it has reached the step and kills it there (kill -9); a command that may
    end may have ended first."""
    agent = subprocess.Popen(simhost.command(host.root, [matrix.TAMSEL] + argv, env=dict(SANITIZER_ENV, **(env or {})),
                                             speed=HELD_SPEED),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: reached() or agent.poll() is not None, what, REACH_TIMEOUT)
        pid = agent_pid(host)
        ended = agent.poll()
        assert (pid and ended is None) or (may_end and ended == 0), \
            "the agent ended (exit %s) before %s" % (ended, what)
        if ended is None:
            assert host.run(["kill", "-9", str(pid)]).returncode == 0
    finally:
        # What the agent started stays behind in the host and may keep the entering command waiting.
        agent.kill()
        agent.wait(timeout=30)


def stop_before_file(host, case):
    """The environment under which the file case's write stops its process, and whether it has."""
    return (simhost.stop_before(host.root, matrix.WRITEFAIL_LIBRARY, case.spec["file"], case.spec["number"]),
            lambda: simhost.stopped(host.root) is not None)


def kill_stopped(host):
    """Kills the process stopped before the file case's write, the agent or one it started."""
    host.run(["kill", "-9", str(simhost.stopped(host.root))])


def reached(host, case):
    """The condition under which the case's step has been reached, from the logs as they are now."""
    if case.fault == "engine":
        # Counted from here: the setup's own engine runs are in the log too.
        phase, skip, earlier = case.spec["phase"], case.spec["skip"], len(sim_log(host))
        return lambda: [r["run"] for r in sim_log(host)[earlier:]].count(phase) > skip
    logs = matrix.Logs(host)
    if case.fault == "redfish":
        return lambda: len(logs.redfish()) > case.spec["skip"]
    return lambda: held(logs, case.spec)


def lose_power(host, controller, case, argv, env=None, may_end=False):
    """Runs argv until the case's step (the held request, the engine's phase, or the stop before the
    file's write), kills it there and reboots. A request of the event recorder's thread, sent at its own
    pace, may not come before a command that may end ends: then the power is lost after its end."""
    if case.fault == FILE:
        stop, until = stop_before_file(host, case)
        env = dict(env or {}, **stop)
    else:
        until = reached(host, case)
        if case.fault != "engine":
            controller.control(op="fault", **case.spec)
    kill_when(host, argv, until, "the %s step %s" % (case.fault, case.id), may_end, env)
    if case.fault == FILE:
        kill_stopped(host)
    controller.control(op="clear_faults")
    simhost.reboot(host.root)


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
@pytest.mark.parametrize("update, case", STEPS, ids=["%s-%s" % (update, case.id) for update, case in STEPS])
def test_power_lost_at_a_step_then_the_next_run_recovers(host, controller, update, case, record_property):
    for key, value in (("command", update + " power loss"), ("fault", "kill -9"), ("root", host.root)):
        record_property(key, value)
    matrix.prepare(host, controller, case.command)
    lose_power(host, controller, case, matrix.COMMANDS[case.command].argv)

    again = matrix.run(host, *matrix.COMMANDS[case.command].argv)
    state = item(controller, TASK)["State"]
    assert state in FINAL, "the task was left %s (exit %d): %s" % (state, again.returncode, again.stdout)
    count = len(installs(host))
    assert count <= 1 and (state != "Complete" or count == 1), "installed %d times, the task %s" % (count, state)
    matrix.assert_store_and_pages_agree(host, controller)


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
@pytest.mark.parametrize("case", CHANGES, ids=[case.id for case in CHANGES])
def test_power_lost_in_a_change_then_running_it_again_completes_it(host, controller, case, record_property):
    for key, value in (("command", case.command + " power loss"), ("fault", "kill -9 " + case.fault),
                       ("root", host.root)):
        record_property(key, value)
    matrix.prepare(host, controller, case.command)
    before = matrix.snapshot(host, controller)
    # The file to import is on a ramdisk the reboot clears: the one who runs the command again brings it.
    imported = host.read(matrix.IMPORTED, "rb") if host.exists(matrix.IMPORTED) else None
    lose_power(host, controller, case, matrix.COMMANDS[case.command].argv, may_end=True)
    if imported is not None:
        host.write(matrix.IMPORTED, imported, 0o600)

    # The killed run and the one after it end as one clean run would.
    again = matrix.run(host, *matrix.COMMANDS[case.command].argv)
    learned = LEARNED[case.command]
    assert again.returncode == learned["returncode"], "the run after the power loss: exit %d, a clean run's %d\n%s" % (
        again.returncode, learned["returncode"], again.stdout)
    matrix.check(learned, before, matrix.snapshot(host, controller), again, host, controller)
    matrix.assert_store_and_pages_agree(host, controller, learned)
