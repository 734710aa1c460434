"""Every engine run is recorded in the recovery file before the engine gets its input, so the next
start knows what an agent that died left running: it ends an engine that outlived its agent before
it settles the request, and a recovery file it cannot read names nothing to wait for."""

import json
import subprocess

import pytest

import simhost
from conftest import SANITIZER_ENV
from enginebundle import DEPLOYED, SCENARIO, engine_env, one_component_runs
from test_deployfinish import MARKER, interrupted_install
from test_engineroad import engine_ran, kill_agent_when, request
from test_service import ROOT_PAGE, SETTINGS_PAGE, TAMSEL, stored, wait_for
from test_stage import STAGING, engine, staging_host, tamsel  # noqa: F401
from test_verify import SPEED

SET_ASIDE = MARKER + ".unreadable"
# Seconds a command that waits on nothing takes at most, even on a loaded machine.
PROMPT = 120
WAITING = "Waiting for Dramlo to exit"


def start_unrelated_process(host):
    """A process that has nothing to do with the engine, alive for longer than any test."""
    return int(host.run("sleep 100000 >/dev/null 2>&1 & echo $!").stdout)


def alive(host, pid):
    return host.run(["kill", "-0", str(pid)]).returncode == 0


# What a damaged recovery file may hold: nothing, JSON cut short, no JSON, an earlier version's text.
DAMAGED = {
    "empty": "",
    "cut": '{"Operation": "Deploy", "EnginePid": 4',
    "not-json": "\x00\xff garbage",
    "earlier": "20261227100000\n",
}


@pytest.mark.parametrize("pid", ["zero", "unrelated"])
@pytest.mark.parametrize("content", DAMAGED)
def test_a_damaged_recovery_file_is_set_aside_and_its_deploy_failed_without_a_wait(host, controller, content, pid):
    # An earlier request's report survives on disk; it tells nothing of this one.
    interrupted_install(host, controller, engine_report=True)
    host.write(MARKER, DAMAGED[content])
    engine_pid = start_unrelated_process(host) if pid == "unrelated" else 0
    controller.control(op="patch", path=ROOT_PAGE, body={"UlvaanDramloPID": engine_pid})
    record = stored(host, "CTamselData")
    record["UlvaanDramloPID"] = engine_pid
    host.write("/opt/tamsel/vital/CTamselData.json", json.dumps(record), mode=0o600)

    result = host.run([TAMSEL, "-status"], speed=SPEED, timeout=PROMPT)
    assert result.returncode == 0 and "Deploy:InstallFailed" in result.stdout, result.stdout
    assert request(controller) == ("InstallFailed", "RecoveryDeployFailed")
    logs = host.agent_logs("tamsel_*.log")
    assert WAITING not in logs and "Deployment in progress" not in result.stdout
    assert "[WARN]" in logs and "does not read; it is kept as" in logs
    assert not host.exists(MARKER) and host.read(SET_ASIDE) == DAMAGED[content]
    # Nothing that was not recorded as the engine is signalled.
    assert engine_pid == 0 or alive(host, engine_pid)
    assert controller.page(ROOT_PAGE)["UlvaanDramloPID"] == 0


def engine_pids(host):
    return [int(pid) for pid in host.run(["pgrep", "-f", "dramlo_bin"]).stdout.split()]


def hang_in(host, command, operation):
    """Runs the command with the engine's run of the operation hanging and kills the agent there
    (kill -9); returns the engine left running."""
    kill_agent_when(host, command, lambda: engine_ran(host, operation), "the engine's " + operation)
    orphans = engine_pids(host)
    assert len(orphans) == 1, orphans
    return orphans[0]


def staging(host, controller):
    return "-stage", "stage", one_component_runs(stage={"hang": True})


def verifying(host, controller):
    host.write(SCENARIO, one_component_runs(deploy=DEPLOYED))
    assert tamsel(host, "-stage")[0] == 0
    assert tamsel(host, "-deploy")[0] == 0
    simhost.reboot(host.root)
    return "-verify", "verify", one_component_runs(deploy=DEPLOYED, verify={"hang": True})


@pytest.mark.parametrize("interrupted, settled, rerun, line", [
    (staging, ("StageFailed", "RecoveryStageFailed"), "-stage", "Staged 1 components to [%s]" % STAGING),
    (verifying, None, "-verify", "Verification successful"),
], ids=["stage", "verify"])
def test_an_engine_that_outlived_its_agent_is_ended_before_the_next_command(staging_host, controller, interrupted,
                                                                            settled, rerun, line):
    host = staging_host
    command, operation, runs = interrupted(host, controller)
    host.write(SCENARIO, runs)
    orphan = hang_in(host, command, operation)
    if settled:
        # The next start that settles the request ends the engine first.
        status, out = tamsel(host, "-status")
        assert status == 0 and "Deploy:%s" % settled[0] in out, out
        assert request(controller) == settled
        assert not alive(host, orphan)
        assert not host.exists(MARKER)
        # The console asks again.
        controller.control(op="patch", path=SETTINGS_PAGE, body={"RequestStatus": "Pending"})

    # The command run again runs one engine: the one it starts itself.
    host.write(SCENARIO, one_component_runs(deploy=DEPLOYED))
    status, out = tamsel(host, rerun)
    assert (status, out.splitlines()[-1]) == (0, line), out
    assert not alive(host, orphan) and engine_pids(host) == []
    logs = host.agent_logs("tamsel_*.log")
    ended = logs.find("Dramlo process %d (" % orphan)
    assert 0 <= ended < logs.rfind("In runUlvaanDramlo()"), "the engine was not ended before the next run"
    assert not host.exists(MARKER)


# The host's clock as the command's faked clock reads it, rewritten while the command runs.
CLOCK_FILE = "/tmp/faked-clock"
FAKED_CLOCK = {"LD_PRELOAD": "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
               "FAKETIME_TIMESTAMP_FILE": CLOCK_FILE, "FAKETIME_NO_CACHE": "1"}
LIMIT = "the update engine did not finish within 6 hours"


def test_an_install_that_outlives_its_time_limit_is_ended_and_said_to_be(staging_host, controller):
    host = staging_host
    host.write(SCENARIO, one_component_runs(deploy={"hang": True}))
    assert tamsel(host, "-stage")[0] == 0
    orphan = hang_in(host, "-deploy", "deploy")

    # The next start waits for the install; its clock then passes the install's limit.
    host.write(CLOCK_FILE, "+0 x%d\n" % SPEED)
    start = host.agent_logs("tamsel_*.log").count(WAITING)
    agent = subprocess.Popen(simhost.command(host.root, [TAMSEL, "-status"], env=dict(SANITIZER_ENV, **engine_env(), **FAKED_CLOCK)),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        # Under the sanitizers on a busy machine the start's own reads come first and take long.
        wait_for(lambda: host.agent_logs("tamsel_*.log").count(WAITING) > start, "the wait for the install",
                 timeout=2 * PROMPT)
        host.write(CLOCK_FILE, "+7h x%d\n" % SPEED)
        out = agent.communicate(timeout=PROMPT)[0]
    finally:
        agent.kill()
        agent.wait()

    assert not alive(host, orphan)
    assert "Dramlo was ended: " + LIMIT in host.agent_logs("tamsel_*.log")
    assert request(controller) == ("InstallFailed", "DramloTimeOutOccurred")
    assert not host.exists(MARKER)
    for shown in (out, tamsel(host, "-status")[1]):
        action = [line for line in shown.splitlines() if line.startswith("User Action Needed")]
        assert action and "did not finish within its time limit (6 hours" in action[-1], shown
        assert "wait" not in action[-1].lower()
