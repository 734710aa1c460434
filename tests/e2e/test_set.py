"""SET, EXPORTCONFIG and IMPORTCONFIG through the built agent on a fresh simulated host."""

import datetime
import json
import os
import re
import subprocess

import pytest

import simhost
from conftest import SANITIZER_ENV
from test_service import (ROOT_PAGE, SETTINGS_PAGE, FIRST_RUN_DONE, service_log, start_service, stored, terminate,
    wait_for_log)

TAMSEL = "/opt/tamsel/bin/tamsel"
UNSUPPORTED = "unsupported command"


def logged_time(record):
    """The time of a log record: "[INFO] :: Dec-27-2026 06:38:47:577 am :: ..."."""
    stamp = re.search(r":: (\w{3}-\d\d-\d{4} \d\d:\d\d:\d\d):\d+ ([ap]m) ::", record)
    return datetime.datetime.strptime(stamp.group(1) + " " + stamp.group(2), "%b-%d-%Y %I:%M:%S %p")


def agent_logs(host):
    """Every log the agent wrote on the host, and what it sent to syslog."""
    # The checkout is seen inside the host; below /tmp it is no log of the agent's.
    found = host.run(["find", "/opt/tamsel", "/tmp", "/var/log", "-path", simhost.REPO, "-prune", "-o",
                      "-name", "*.log", "-type", "f", "-print"]).stdout.split()
    return "".join(host.read(path, mode="rb").decode(errors="replace") for path in found) + "\n".join(host.syslog())


def test_set_changes_the_pages_the_store_and_the_running_services_next_cycle(host, controller):
    service = start_service(host, speed=20)
    try:
        wait_for_log(host, FIRST_RUN_DONE)
        result = host.run([TAMSEL, "-set", "pollingintervalinminutes=7", "mode=autodeploy"], speed=20)
        assert result.returncode == 0, result.stdout + result.stderr
        assert result.stdout.endswith("Set PollingIntervalInMinutes : 7\nSet Mode: autodeploy\n\n"), result.stdout
        assert UNSUPPORTED not in result.stdout
        for view in (controller.page(ROOT_PAGE), stored(host, "CTamselData")):
            assert (view["PollingIntervalInMinutes"], view["Mode"]) == (7, "autodeploy")
        backup = host.read("/opt/tamsel/vital/backup_cfg.dat")
        assert "[<MODE>]\nautodeploy\n" in backup and "[<POLLINGINTERVALINMINUTES>]\n7\n" in backup
        assert os.stat(host.path("/opt/tamsel/vital/backup_cfg.dat")).st_mode & 0o777 == 0o600
        wait_for_log(host, "Polling interval reached")
    finally:
        terminate(host, service)
    # On the service's clock the next cycle comes after the new interval, not the old one.
    first, after = service_log(host).split(FIRST_RUN_DONE, 1)
    waited = logged_time(after.split("Polling interval reached", 1)[0].splitlines()[-1]) - logged_time(
        first.splitlines()[-1])
    assert datetime.timedelta(minutes=6, seconds=30) < waited < datetime.timedelta(minutes=8)
    assert "auto mode is autostage" not in after


def test_status_on_a_fresh_host_runs_the_update_mode_road_without_help(host, controller):
    result = host.run([TAMSEL, "-status"], speed=20)
    assert UNSUPPORTED not in result.stdout + result.stderr
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Mode of Operation" in result.stdout
    assert "command object is created successfully" in agent_logs(host)
    assert controller.page(ROOT_PAGE)["Mode"] == "autostage"


def test_credentials_given_to_set_are_stored_encrypted_and_never_logged(host, controller):
    users = {"admin": {"password": "Pa55-word"}}
    controller.control(op="set", key="users", value=users)
    result = host.run([TAMSEL, "-set", "ostrelusername=admin", "ostrelpassword=Pa55-word",
                       "baselineuri=https://joe:Hid-den@repo.example/base.iso"], speed=20)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Set Baseline URI: https://<********>repo.example/base.iso\n" in result.stdout
    assert "Hid-den" not in result.stdout
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "Pending"
    details = host.read("/opt/tamsel/vital/CTamselOstrelDetails.json")
    assert "Pa55-word" not in details and re.search('"password": *"[0-9a-f]+"', details)
    logs = agent_logs(host)
    assert "Set Baseline URI: https://<********>repo.example/base.iso" in logs
    for secret in ("Pa55-word", "Hid-den"):
        assert secret not in logs, secret


def test_set_refuses_a_staging_directory_the_guard_refuses(host, controller):
    result = host.run([TAMSEL, "-set", "stagingdirectory=/etc"], speed=20)
    assert "Failed to set StagingDirectory: Target directory is a system or agent directory\n" in result.stdout
    assert controller.page(ROOT_PAGE)["StagingDirectory"] != "/etc"
    assert host.exists("/etc/passwd")


def test_exportconfig_writes_the_settings_file_and_lists_it(host, controller):
    result = host.run([TAMSEL, "-exportconfig", "/tmp/t/out.dat"], speed=20)
    assert result.returncode == 0, result.stdout + result.stderr
    text = host.read("/tmp/t/out.dat")
    assert text.startswith("[<FORCE>]\n") and text.endswith("[<REBOOTALLOWED>]\nfalse\n")
    # Set up by this command, the agent has the defaults the service would give it.
    assert "[<SAVELOGS>]\ntrue\n[<TPMBYPASSFLAG>]\ntrue\n" in text
    rows = [line for line in result.stdout.splitlines() if ":  " in line]
    assert len(rows) == 14 and rows[0].startswith("ForceOptions" + "." * 38 + ":  ")
    assert result.stdout.endswith("\n\nExported to /tmp/t/out.dat successfully\n")
    assert os.stat(host.path("/tmp/t/out.dat")).st_mode & 0o777 == 0o600


def test_importconfig_brings_an_exported_file_back_and_a_damaged_one_changes_nothing(host, controller):
    assert host.run([TAMSEL, "-exportconfig", "/tmp/t/out.dat"], speed=20).returncode == 0
    before = controller.page(ROOT_PAGE)["PollingIntervalInMinutes"]
    assert before != 9
    assert host.run([TAMSEL, "-set", "pollingintervalinminutes=9"], speed=20).returncode == 0
    assert "[<MODE>]\nautostage\n" in host.read("/tmp/t/out.dat")
    result = host.run([TAMSEL, "-importconfig", "/tmp/t/out.dat"], speed=20)
    assert result.returncode == 0, result.stdout + result.stderr
    # The automatic mode brings the service up first (its registration lines come before).
    assert "Importing configuration settings\n" in result.stdout, result.stdout
    assert result.stdout.endswith("Configuration settings imported successfully and will take effect during "
                                  "stage/deploy operation\n"), result.stdout
    assert controller.page(ROOT_PAGE)["PollingIntervalInMinutes"] == before
    assert stored(host, "CTamselData")["PollingIntervalInMinutes"] == before

    assert host.run([TAMSEL, "-set", "pollingintervalinminutes=9"], speed=20).returncode == 0
    host.write("/tmp/t/bad.dat", "[<POLLINGINTERVALINMINUTES>]\n30\n[<STAGERETRYCOUNT>]\n99\n")
    result = host.run([TAMSEL, "-importconfig", "/tmp/t/bad.dat"], speed=20)
    assert result.returncode == 1
    assert "Error while reading config file /tmp/t/bad.dat\n" in result.stdout, result.stdout
    assert controller.page(ROOT_PAGE)["PollingIntervalInMinutes"] == 9


def test_two_sets_at_once_keep_both_changes(host, controller):
    # Both change the settings record: each reads it whole and writes it back whole.
    assert host.run([TAMSEL, "-set", "stageretrycount=0"], speed=20).returncode == 0
    for round_ in range(20):
        retries, delay = str(round_ % 10 + 1 if round_ % 10 else 10), str(60 + round_ + 1)
        both = [subprocess.Popen(simhost.command(host.root, [TAMSEL, "-set", option], env=SANITIZER_ENV, speed=20),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                for option in ("stageretrycount=" + retries, "rebootdelay=" + delay)]
        outputs = [(process.communicate(timeout=120)[0], process.returncode) for process in both]
        assert [code for _, code in outputs] == [0, 0], outputs
        assert "Set StageRetryCount: %s\n" % retries in outputs[0][0] and "Set RebootDelay: %s\n" % delay in outputs[1][0]
        for view in (controller.page(SETTINGS_PAGE), stored(host, "CTamselSettingsData")):
            assert (view["StageRetryCount"], view["RebootOptions"]["DelaySeconds"]) == (int(retries), int(delay)), \
                (round_, view)


@pytest.mark.parametrize("host", [{"small_filesystems": {"/opt/tamsel/vital": 8192}}], indirect=True)
def test_a_set_the_full_store_cannot_keep_fails_and_publishes_nothing(host, controller):
    assert host.run([TAMSEL, "-set", "pollingintervalinminutes=7"], speed=20).returncode == 0
    host.run("dd if=/dev/zero of=/opt/tamsel/vital/filler bs=4096 2>/dev/null; sync")
    result = host.run([TAMSEL, "-set", "pollingintervalinminutes=9"], speed=20)
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stdout.endswith("Failed to write into Tamsel namespace\n"), result.stdout
    stored_inside = json.loads(host.run(["cat", "/opt/tamsel/vital/CTamselData.json"]).stdout)
    assert stored_inside["PollingIntervalInMinutes"] == controller.page(ROOT_PAGE)["PollingIntervalInMinutes"] == 7
    # The next change publishes the record the store kept, and with room again the change is kept.
    host.run(["rm", "/opt/tamsel/vital/filler"])
    assert host.run([TAMSEL, "-set", "pollingintervalinminutes=9"], speed=20).returncode == 0
    assert controller.page(ROOT_PAGE)["PollingIntervalInMinutes"] == 9
