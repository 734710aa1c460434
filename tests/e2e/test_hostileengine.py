"""A hostile update engine after a verified stage: a program swapped in, output floods, an echo
of its standard input, a FIFO as its progress file, a crash. Nothing unverified runs, the agent
ends, its log stays bounded and holds no key, and no failure reads as success."""

import re
import time

import pytest

import simhost
from enginebundle import DEPLOYED, SCENARIO, one_component_runs
from test_engine import sim_log
from test_queued import agent_log
from test_service import ROOT_PAGE, SETTINGS_PAGE, page
from test_stage import BOOT_STAMP, boot_time, engine, staging_host, tamsel  # noqa: F401

STAGING = "/opt/tamsel/tmp/stagingdirectory"
PROGRAM = STAGING + "/x64/dramlo_bin_x64"
SWAPPED_RAN = "/opt/tamsel/tmp/swapped-ran"
FLOOD = 8 * 1024 * 1024
LOGGED_STREAM = 64 * 1024
KEY = re.compile(r"\b[0-9a-fA-F]{32}\b")


def last_output_record(host):
    """The engine's output as the agent's log has it, its wrapped lines joined."""
    lines = agent_log(host).splitlines()
    start = max(i for i, line in enumerate(lines) if "output = [" in line)
    record = [lines[start]]
    for line in lines[start + 1:]:
        if line.startswith("["):
            break
        record.append(line)
    return "".join(record)


def swap_program(host):
    host.write(PROGRAM, "#!/bin/sh\ntouch %s\necho Dramlo 9.0\n" % SWAPPED_RAN)
    host.run(["chmod", "755", PROGRAM])


def verify_after_reboot(host, controller):
    controller.control(op="patch", path=SETTINGS_PAGE, body={"RequestStatus": "InstalledPendingReboot"})
    last_boot = time.strftime(BOOT_STAMP, time.localtime(boot_time(host)))
    controller.control(op="patch", path=ROOT_PAGE, body={"Verify": "autoVerify", "LastBootUptime": last_boot})
    simhost.reboot(host.root)
    return tamsel(host, "-verify")


def swapped(host, controller, status, out, seconds):
    assert status == 1 and "Signature verification of Dramlo files failed; Deploy Failed" in out, out
    assert page(controller, SETTINGS_PAGE)["RequestStatus"] == "InstallFailed"
    status, out = verify_after_reboot(host, controller)
    assert status != 0 and "Verification successful" not in out, out
    assert page(controller, SETTINGS_PAGE)["RequestStatus"] == "ActivateFailed"
    assert not host.exists(SWAPPED_RAN)
    assert [run["run"] for run in sim_log(host) if run["run"] not in ("version", "stage", "gatherlogs")] == []


def deployed(status, out):
    assert (status, "Deployment successful" in out) == (0, True), out


def flood(host, controller, status, out, seconds):
    deployed(status, out)
    # The pause after the run is 1.5 s at this speed; an unbounded log of 8 MiB took 19 s more.
    assert seconds < 12, seconds
    record = last_output_record(host)
    assert "(last %d characters of %d bytes)" % (LOGGED_STREAM, FLOOD) in record
    assert len(record) < 1.1 * LOGGED_STREAM


def echo(host, controller, status, out, seconds):
    deployed(status, out)
    record = last_output_record(host)
    assert "key=<********> hex=<********>" in record, record
    assert not KEY.search(agent_log(host))
    assert not host.exists(STAGING + "/deployinputfile.txt")


def fifo(host, controller, status, out, seconds):
    assert "Deployment successful" in out, out
    assert re.search(r"Error in reading the file /var/log/dramlo/Dramlo_Execution_Details_\S+\.xml", agent_log(host))


def crash(host, controller, status, out, seconds):
    assert status == 1 and "Deployment successful" not in out, out
    assert page(controller, SETTINGS_PAGE)["RequestStatus"] == "InstallFailed"


@pytest.mark.parametrize("deploy, prepare, check", [
    (DEPLOYED, swap_program, swapped),
    (dict(DEPLOYED, flood=FLOOD), None, flood),
    (dict(DEPLOYED, echo_input=True), None, echo),
    (dict(DEPLOYED, statuses=[{"status_code": "R.1.0.A"}] * 2, interval=30, progress_fifo=True), None, fifo),
    ({"crash": True}, None, crash),
], ids=["swapped program", "8 MiB of output", "echo of stdin", "FIFO progress file", "crash"])
def test_a_hostile_engine_after_a_verified_stage(staging_host, controller, deploy, prepare, check):
    host = staging_host
    host.write(SCENARIO, one_component_runs(deploy=deploy))
    assert tamsel(host, "-stage")[0] == 0
    if prepare:
        prepare(host)
    started = time.monotonic()
    status, out = tamsel(host, "-deploy")
    check(host, controller, status, out, time.monotonic() - started)
    assert controller.refusals() == []
