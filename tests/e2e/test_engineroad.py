"""The engine road on a simulated host: what STAGE brought in is deployed by the engine, the host
reboots, the next start of the agent settles what the deploy left and VERIFY activates it. The
engine's reports drive the results; an agent that dies on the way leaves the recovery file, from
which its next start settles the request."""

import json
import subprocess

import pytest

import simhost
from conftest import SANITIZER_ENV
from enginebundle import APPLICABLE, DEPLOYED, SCENARIO, engine_env, one_component_runs
from test_deployfinish import MARKER
from test_engine import sim_log
from test_service import ROOT_PAGE, SETTINGS_PAGE, TAMSEL, stored, wait_for
from test_stage import (INVENTORY_PAGE, assert_medium_out, engine, stage_one_component,  # noqa: F401
                        staging_host, tamsel)
from test_verify import SPEED

INSTALL_DETAILS = "/var/log/dramlo/localhost/Dramlo_InstallDetails.xml"


def deployment_results(controller):
    return {c["ComponentFileName"]: c["DeploymentResult"]
            for c in controller.page(INVENTORY_PAGE)["ComponentInventory"]}


def request(controller):
    settings = controller.page(SETTINGS_PAGE)
    return settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]


def assert_settled(host, controller, state):
    """The controller, the agent's store and the recovery file tell the same story."""
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == state
    assert stored(host, "CTamselSettingsData")["RequestStatus"] == state
    assert controller.page(ROOT_PAGE)["UlvaanDramloPID"] == 0
    assert not host.exists(MARKER)
    assert controller.refusals() == []


def test_deployreboot_reboot_and_verify_activate_the_staged_component(staging_host, controller):
    host = staging_host
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    boots = host.boots()

    status, out = tamsel(host, "-deployreboot")
    assert status == 0 and "System is going to be rebooted in 60 seconds" in out.splitlines(), out
    assert "Deployment successful" in out
    assert deployment_results(controller) == {APPLICABLE: "SuccessRebootRequired"}
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "Activating"
    assert controller.page(ROOT_PAGE)["Verify"] == "autoVerify"
    # The outcome is recorded: nothing is left for the next start to settle.
    assert not host.exists(MARKER)

    host.wait_for_reboot(boots)
    status, out = tamsel(host, "-verify")
    assert (status, out.splitlines()[-1]) == (0, "Verification successful"), out
    assert request(controller) == ("Activated", "Success")
    assert deployment_results(controller) == {APPLICABLE: "Success"}
    assert controller.page(ROOT_PAGE)["Verify"] == "noVerify"
    assert_settled(host, controller, "Activated")
    assert [run["run"] for run in sim_log(host) if run["run"] not in ("version", "gatherlogs")] == ["stage", "deploy", "verify"]


def agent_pids(host):
    return host.run(["pidof", "tamsel"]).stdout.split()


def engine_ran(host, operation):
    return any(run["run"] == operation for run in sim_log(host))


def stored_request(host):
    return stored(host, "CTamselSettingsData")["RequestStatus"]


def waiting_on_version_check(host, _):
    # The page is written before the agent's own record: only the record shows the publish is done.
    return stored_request(host) == "Installing" and sim_log(host)[-1]["run"] == "version"


def installing_on_page_only(host, controller):
    return (controller.page(SETTINGS_PAGE)["RequestStatus"] == "Installing" and stored_request(host) == "Staged"
            and host.exists(MARKER))


def hang_version_check(host, _):
    host.write(SCENARIO, json.dumps(dict(json.loads(host.read(SCENARIO)), version_hang=True)))


def hold_installing_answer(_, controller):
    # The deploy's first write of the settings page is "Installing": carried out, its answer held.
    controller.control(op="fault", name="redfish", path=SETTINGS_PAGE, method="PATCH", delay=60)


# What an earlier request's deploy left: a report that the component was deployed.
EARLIER_REPORT = ("<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess><NodeReturnCode>1</NodeReturnCode>"
                  "<ComponentCount>1</ComponentCount><ComponentResults><Component><ComponentName>%s</ComponentName>"
                  "<IsComponentSuccess>true</IsComponentSuccess><ComponentReturnCode>SuccessRebootRequired"
                  "</ComponentReturnCode></Component></ComponentResults></InstallDetails>" % APPLICABLE)


def reported_by_this_run(host, _):
    return host.exists(INSTALL_DETAILS) and host.read(INSTALL_DETAILS) != EARLIER_REPORT


# Where the agent dies: what the engine is told to do, what is readied after the stage, the command,
# and when the agent is killed. Only the deploy's own version check hangs; the stage's ran before.
STEPS = {
    "stage": (one_component_runs(stage={"hang": True}), None, "-stage", lambda host, _: engine_ran(host, "stage")),
    "installing": (one_component_runs(deploy=DEPLOYED), hang_version_check, "-deploy", waiting_on_version_check),
    # Inside the publish: the controller has "Installing", the agent's own record not yet.
    "publishing": (one_component_runs(deploy=DEPLOYED), hold_installing_answer, "-deploy", installing_on_page_only),
    # Still at work when the next start looks.
    "engine": (one_component_runs(deploy=dict(DEPLOYED, duration=120)), None, "-deploy",
               lambda host, _: engine_ran(host, "deploy")),
    # Still at work when the power goes.
    "engine-cut": (one_component_runs(deploy={"hang": True}), None, "-deploy",
                   lambda host, _: engine_ran(host, "deploy")),
    "reported": (one_component_runs(deploy=DEPLOYED), None, "-deploy", reported_by_this_run),
    "normal": (one_component_runs(deploy=DEPLOYED), None, "-deploy", None),
}
STAGED = ("InstalledPendingReboot", "Success", {APPLICABLE: "SuccessRebootRequired"})
UNKNOWN = ("InstallFailed", "RecoveryDeployFailed", {APPLICABLE: ""})
STAGE_FAILED = ("StageFailed", "RecoveryStageFailed", None)
NOT_STARTED = ("Staged", "Success", None)
OPT = None
TMP = "/tmp/stagingdirectory"


def die_at(host, controller, step, history=False):
    """Runs the step's command and kills the agent (kill -9) where the step says; the engine, in a
    process group of its own, lives on. With history, an earlier request's report lies on disk."""
    runs, prepare, command, reached = STEPS[step]
    host.write(SCENARIO, runs)
    if command == "-deploy":
        assert tamsel(host, "-stage")[0] == 0
        if history:
            host.write(INSTALL_DETAILS, EARLIER_REPORT)
        if prepare:
            prepare(host, controller)
    if reached is None:
        status, out = tamsel(host, command)
        assert status == 0, out
        return
    kill_agent_when(host, command, lambda: reached(host, controller), "the agent to reach " + step)


def kill_agent_when(host, command, reached, what):
    """Runs the command until reached() and kills the agent there (kill -9)."""
    agent = subprocess.Popen(simhost.command(host.root, [TAMSEL, command], env=dict(SANITIZER_ENV, **engine_env()),
                                             speed=SPEED),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(reached, what)
        assert host.run(["kill", "-9"] + agent_pids(host)).returncode == 0
        wait_for(lambda: not agent_pids(host), "the agent to end")
    finally:
        # What stays behind in the host (the engine) keeps the entering command waiting.
        agent.kill()
        agent.wait()


HISTORY, NO_HISTORY = True, False


@pytest.mark.parametrize("step, reboot, staging, outcome, history", [
    # An earlier request's report never settles this one.
    ("installing", False, OPT, UNKNOWN, HISTORY),
    ("publishing", False, OPT, NOT_STARTED, HISTORY),
    ("reported", False, OPT, STAGED, HISTORY),
    ("installing", True, OPT, UNKNOWN, HISTORY),
    ("stage", False, OPT, STAGE_FAILED, NO_HISTORY),
    ("installing", False, OPT, UNKNOWN, NO_HISTORY),
    # Nothing had started: the agent's own record, still "Staged", goes back on the pages.
    ("publishing", False, OPT, NOT_STARTED, NO_HISTORY),
    # The next start waits for the engine and records what it reported.
    ("engine", False, OPT, STAGED, NO_HISTORY),
    ("reported", False, OPT, STAGED, NO_HISTORY),
    ("normal", False, OPT, STAGED, NO_HISTORY),
    ("stage", True, OPT, STAGE_FAILED, NO_HISTORY),
    ("installing", True, OPT, UNKNOWN, NO_HISTORY),
    # The reboot ended the engine too: nothing tells how far it got.
    ("engine-cut", True, OPT, UNKNOWN, NO_HISTORY),
    ("reported", True, OPT, STAGED, NO_HISTORY),
    ("normal", True, OPT, STAGED, NO_HISTORY),
    # The reboot empties /tmp: the engine's report is found from what the recovery file recorded.
    ("stage", True, TMP, STAGE_FAILED, NO_HISTORY),
    ("engine-cut", True, TMP, UNKNOWN, NO_HISTORY),
    ("reported", True, TMP, STAGED, NO_HISTORY),
    ("normal", True, TMP, STAGED, NO_HISTORY),
])
def test_the_next_start_settles_a_request_whose_agent_died(staging_host, controller, step, reboot, staging, outcome,
                                                           history):
    host = staging_host
    if staging:
        moved = host.run([TAMSEL, "-set", "stagingdirectory=" + staging], speed=SPEED)
        assert "Set StagingDirectory: %s\n" % staging in moved.stdout, moved.stdout
    die_at(host, controller, step, history)
    if reboot:
        simhost.reboot(host.root)
    # The engine has not reported yet: the start must wait for it.
    assert host.exists(INSTALL_DETAILS) == (step in ("reported", "normal"))

    # The first command settles what was left and then runs itself.
    status, out = tamsel(host, "-status")
    state, message, results = outcome
    assert status == 0 and "Deploy:%s" % state in out, out
    assert request(controller) == (state, message)
    if results:
        assert deployment_results(controller) == results
    assert_medium_out(host, controller)
    assert_settled(host, controller, state)
