"""A hostile update engine after a verified stage: a program swapped in, output floods, an echo
of its standard input, a FIFO as its progress file, a crash. Nothing unverified runs, the agent
ends, its log stays bounded and holds no key, and no failure reads as success."""

import re
import time

import pytest

import simhost
from enginebundle import DEPLOYED, SCENARIO, one_component_runs
from hostilemedium import FLOOD, HOSTILE_RUNS, KEY, STAGING, SWAPPED_RAN, hostile_runs, swap_program
from test_engine import sim_log
from test_service import ROOT_PAGE, SETTINGS_PAGE
from test_stage import BOOT_STAMP, boot_time, engine, staging_host, tamsel  # noqa: F401

LOGGED_STREAM = 64 * 1024


def last_output_record(host):
    """The engine's output as the agent's log has it, its wrapped lines joined."""
    lines = host.agent_logs("tamsel*.log").splitlines()
    start = max(i for i, line in enumerate(lines) if "output = [" in line)
    record = [lines[start]]
    for line in lines[start + 1:]:
        if line.startswith("["):
            break
        record.append(line)
    return "".join(record)


def verify_after_reboot(host, controller):
    controller.control(op="patch", path=SETTINGS_PAGE, body={"RequestStatus": "InstalledPendingReboot"})
    last_boot = time.strftime(BOOT_STAMP, time.localtime(boot_time(host)))
    controller.control(op="patch", path=ROOT_PAGE, body={"Verify": "autoVerify", "LastBootUptime": last_boot})
    simhost.reboot(host.root)
    return tamsel(host, "-verify")


def swapped(host, controller, status, out, seconds):
    assert status == 1 and "Signature verification of Dramlo files failed; Deploy Failed" in out, out
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "InstallFailed"
    status, out = verify_after_reboot(host, controller)
    assert status != 0 and "Verification successful" not in out, out
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "ActivateFailed"
    assert not host.exists(SWAPPED_RAN)
    assert [run["run"] for run in sim_log(host) if run["run"] not in ("version", "stage", "gatherlogs")] == []


def deployed(status, out):
    assert (status, "Deployment successful" in out) == (0, True), out


def flood(host, controller, status, out, seconds):
    deployed(status, out)
    # The pause after the run is 1.5 s at this speed, the whole deploy up to 13 s under the sanitizers
    # on a loaded machine; an unbounded log of 8 MiB took 19 s more.
    assert seconds < 20, seconds
    record = last_output_record(host)
    assert "(last %d characters of %d bytes)" % (LOGGED_STREAM, FLOOD) in record
    assert len(record) < 1.1 * LOGGED_STREAM


def echo(host, controller, status, out, seconds):
    deployed(status, out)
    record = last_output_record(host)
    assert "key=<********> hex=<********>" in record, record
    assert not KEY.search(host.agent_logs("tamsel*.log"))
    assert not host.exists(STAGING + "/deployinputfile.txt")


def fifo(host, controller, status, out, seconds):
    assert "Deployment successful" in out, out
    assert re.search(r"Error in reading the file /var/log/dramlo/Dramlo_Execution_Details_\S+\.xml", host.agent_logs("tamsel*.log"))


def crash(host, controller, status, out, seconds):
    assert status == 1 and "Deployment successful" not in out, out
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "InstallFailed"


CHECKS = {"8 MiB of output": flood, "echo of stdin": echo, "FIFO progress file": fifo, "crash": crash}


@pytest.mark.parametrize("runs, prepare, check", [
    (one_component_runs(deploy=DEPLOYED), swap_program(STAGING), swapped)] + [
    (hostile_runs("deploy", HOSTILE_RUNS[name]), None, check) for name, check in CHECKS.items()],
    ids=["swapped program"] + list(CHECKS))
def test_a_hostile_engine_after_a_verified_stage(staging_host, controller, runs, prepare, check):
    host = staging_host
    host.write(SCENARIO, runs)
    assert tamsel(host, "-stage")[0] == 0
    if prepare:
        prepare(host)
    started = time.monotonic()
    status, out = tamsel(host, "-deploy")
    check(host, controller, status, out, time.monotonic() - started)
    assert controller.refusals() == []
