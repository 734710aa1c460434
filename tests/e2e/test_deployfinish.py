"""The next start after an engine deploy the agent did not live to finish: the recovery file left
before the engine ran makes the deploy-finish settle the request."""

import json

import pytest

from test_service import ROOT_PAGE, SETTINGS_PAGE, TAMSEL, stored, wait_for
from test_verify import SPEED, on_demand

MARKER = "/usr/local/tamsel/tamsel_recovery.dat"
# The older engine build's report (the staging directory holds no newer build file).
ENGINE_REPORT = "/var/ulvaan/log/localhost/UlvaanDramlo_InstallDetails.xml"


def interrupted_install(host, controller, engine_report):
    """What a power loss during the engine's install leaves: the request "Installing", no engine
    known to wait for, the recovery file, and the engine's report only when it got to write one."""
    on_demand(host)
    # The agent stopped with the host; the command line is the first to start again.
    wait_for(lambda: "/svc" not in host.run(["ps", "-fC", "tamsel"]).stdout, "the service to stop")
    # The agent wrote the request's state to the controller and its own store before the engine ran.
    controller.control(op="patch", path=SETTINGS_PAGE, body={"RequestStatus": "Installing"})
    settings = stored(host, "CTamselSettingsData")
    settings["RequestStatus"] = "Installing"
    host.write("/opt/tamsel/vital/CTamselSettingsData.json", json.dumps(settings), mode=0o600)
    host.write(MARKER, "20261227100000\n")
    if engine_report:
        host.write(ENGINE_REPORT, "<InstallDetails><NodeReturnCode>1</NodeReturnCode></InstallDetails>")


@pytest.mark.parametrize("engine_report, state, message", [
    (False, "InstallFailed", "RecoveryDeployFailed"),
    # An earlier version's recovery file names no install of this request: the report may be an
    # earlier request's.
    (True, "InstallFailed", "RecoveryDeployFailed"),
])
def test_the_next_start_settles_an_interrupted_install(host, controller, engine_report, state, message):
    interrupted_install(host, controller, engine_report)
    host.run([TAMSEL, "-status"], speed=SPEED)
    settings = controller.page(SETTINGS_PAGE)
    assert (settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]) == (state, message)
    assert not host.exists(MARKER)
    assert controller.page(ROOT_PAGE)["UlvaanDramloPID"] == 0
    # Settled once: the next command runs without a recovery.
    second = host.run([TAMSEL, "-status"], speed=SPEED)
    assert second.returncode == 0, second.stdout
    assert stored(host, "CTamselSettingsData")["RequestStatus"] == state


# A fresh host, and one whose last request was settled.
@pytest.mark.parametrize("request_status", [None, "Activated"])
def test_a_finish_with_nothing_to_finish_says_so(host, controller, request_status):
    on_demand(host)
    if request_status:
        controller.control(op="patch", path=SETTINGS_PAGE, body={"RequestStatus": request_status})
    result = host.run([TAMSEL, "-deployfinish"], speed=SPEED)
    lines = result.stdout.splitlines()
    assert result.returncode == 1 and "Nothing to finish: no deploy or self-update of Tamsel was interrupted" in lines, \
        result.stdout
