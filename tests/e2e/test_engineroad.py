"""The engine road on a simulated host: what STAGE brought in is deployed by the engine, the host
reboots, the next start of the agent settles what the deploy left and VERIFY activates it. The
engine's reports drive the results; a power loss during the engine's deploy is settled by the
next start from the recovery file."""

import subprocess

import pytest

import simhost
from conftest import SANITIZER_ENV
from enginebundle import APPLICABLE, DEPLOYED, engine_env
from test_deployfinish import MARKER
from test_engine import sim_log
from test_service import ROOT_PAGE, SETTINGS_PAGE, TAMSEL, page, stored, wait_for
from test_stage import (INVENTORY_PAGE, engine, keep_staging_over_reboots,  # noqa: F401
                        stage_one_component, staging_host, tamsel)
from test_verify import SPEED

INSTALL_DETAILS = "/var/log/dramlo/localhost/Dramlo_InstallDetails.xml"


def deployment_results(controller):
    return {c["ComponentFileName"]: c["DeploymentResult"]
            for c in page(controller, INVENTORY_PAGE)["ComponentInventory"]}


def request(controller):
    settings = page(controller, SETTINGS_PAGE)
    return settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]


def assert_settled(host, controller, state):
    """The controller, the agent's store and the recovery file tell the same story."""
    assert page(controller, SETTINGS_PAGE)["RequestStatus"] == state
    assert stored(host, "CTamselSettingsData")["RequestStatus"] == state
    assert page(controller, ROOT_PAGE)["UlvaanDramloPID"] == 0
    assert not host.exists(MARKER)
    assert controller.refusals() == []


def test_deployreboot_reboot_and_verify_activate_the_staged_component(staging_host, controller):
    host = staging_host
    keep_staging_over_reboots(host)
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    boots = host.boots()

    status, out = tamsel(host, "-deployreboot")
    assert status == 0 and "System is going to be rebooted in 60 seconds" in out.splitlines(), out
    assert "Deployment successful" in out
    assert deployment_results(controller) == {APPLICABLE: "SuccessRebootRequired"}
    assert page(controller, SETTINGS_PAGE)["RequestStatus"] == "Activating"
    assert page(controller, ROOT_PAGE)["Verify"] == "autoVerify"
    # Left for the next start until the deploy is known to be settled.
    assert host.exists(MARKER)

    host.wait_for_reboot(boots)
    status, out = tamsel(host, "-verify")
    assert (status, out.splitlines()[-1]) == (0, "Verification successful"), out
    assert request(controller) == ("Activated", "Success")
    assert deployment_results(controller) == {APPLICABLE: "Success"}
    assert page(controller, ROOT_PAGE)["Verify"] == "noVerify"
    assert_settled(host, controller, "Activated")
    assert [run["run"] for run in sim_log(host) if run["run"] != "version"] == ["stage", "deploy", "verify"]


def agent_pids(host):
    return host.run(["pidof", "tamsel"]).stdout.split()


def engine_deploying(host):
    return any(run["run"] == "deploy" for run in sim_log(host))


def engine_reported(host):
    return host.exists(INSTALL_DETAILS)


@pytest.mark.parametrize("deploy, engine_at_work, state, message, results", [
    # The power goes while the engine installs: nothing tells how far it got.
    ({"hang": True}, engine_deploying, "InstallFailed", "RecoveryDeployFailed", {APPLICABLE: ""}),
    # The engine finished and reported; the agent went before it recorded the outcome.
    (DEPLOYED, engine_reported, "InstalledPendingReboot", "Success", {APPLICABLE: "SuccessRebootRequired"}),
])
def test_a_power_loss_during_the_engine_deploy_is_settled_by_the_next_start(
        staging_host, controller, deploy, engine_at_work, state, message, results):
    host = staging_host
    # The deploy-finish tells the engine build, and so where its report lies, from the staged files.
    keep_staging_over_reboots(host)
    assert stage_one_component(host, deploy=deploy)[0] == 0
    agent = subprocess.Popen(simhost.command(host.root, [TAMSEL, "-deploy"], env=dict(SANITIZER_ENV, **engine_env()),
                                             speed=SPEED),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: engine_at_work(host), "the engine's deploy")
        assert page(controller, SETTINGS_PAGE)["RequestStatus"] == "Installing" and host.exists(MARKER)
        assert host.run(["kill", "-9"] + agent_pids(host)).returncode == 0
        wait_for(lambda: not agent_pids(host), "the agent to end")
        simhost.reboot(host.root)
        agent.wait(timeout=30)
    finally:
        agent.kill()

    # The start settles the deploy first; its outcome is not 0, so the command itself does not run.
    first = host.run([TAMSEL, "-status"], speed=SPEED)
    assert first.returncode == 1, first.stdout
    assert request(controller) == (state, message)
    assert deployment_results(controller) == results
    assert_settled(host, controller, state)
    # Settled once: the next command needs no recovery.
    again = host.run([TAMSEL, "-status"], speed=SPEED)
    assert again.returncode == 0 and "Deploy:%s" % state in again.stdout, again.stdout
