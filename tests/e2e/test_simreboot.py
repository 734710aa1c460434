"""The simulated host's reboot and its daemon control of the agent's service."""

import json
import os
import time

import pytest
import simhost

PID_FILE = "/var/run/vmware/daemon-tamsel-tamsel.pid"
SCRIPT = "/opt/tamsel/bin/tamseld.sh"
STARTS = "/var/log/service-starts.jsonl"
MESSAGE = 'Tamsel said "reboot" it\'s $HOME; rm -rf /\nsecond line'

# Stands in for the agent's service: records how it was started, writes its pid file and removes it
# on SIGTERM, as the service does.
SERVICE = r'''#!/usr/bin/python3
import json, os, signal, sys
with open("/var/log/service-starts.jsonl", "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:], "leader": os.getsid(0) == os.getpid(),
                        "out": os.readlink("/proc/self/fd/1"), "faketime": "FAKETIME" in os.environ}) + "\n")
with open("/var/run/vmware/daemon-tamsel-tamsel.pid", "w") as f:
    f.write("%d\n" % os.getpid())
def stop(*_):
    os.unlink("/var/run/vmware/daemon-tamsel-tamsel.pid")
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
while True:
    signal.pause()
'''


def esxcli(host, *args, speed=None):
    return host.run(["esxcli"] + list(args), speed=speed)


def uptime_seconds(host):
    return int(esxcli(host, "system", "stats", "uptime", "get").stdout) / 1e6


def wait_for(condition, timeout=20):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline
        time.sleep(0.05)


def install_service(host):
    host.write("/opt/tamsel/bin/tamsel", SERVICE, 0o755)


def starts(host):
    return [json.loads(line) for line in host.read(STARTS).splitlines()] if host.exists(STARTS) else []


def last_call(host):
    return json.loads(host.read("/run/simhost/calls.jsonl").splitlines()[-1])["argv"]


@pytest.mark.parametrize("trigger", ["esxcli", "sim/host reboot"])
def test_reboot_ends_processes_empties_ramdisks_and_keeps_the_rest(host, controller, trigger):
    # What a fresh host holds there: nothing, or the way to the repository when it lies below /tmp.
    fresh = {ramdisk: sorted(os.listdir(host.path(ramdisk))) for ramdisk in ("/tmp", "/var/run", "/var/run/vmware")}
    # One sleeper ignores SIGTERM and must be killed.
    host.run("(trap '' TERM; exec sleep 7777) > /dev/null 2>&1 & setsid sleep 8888 > /dev/null 2>&1 < /dev/null &")
    for path in ("/tmp/scratch/file", "/var/run/other.pid", PID_FILE, "/opt/tamsel/keep", "/var/log/keep"):
        host.write(path, "x")
    assert uptime_seconds(host) >= 90061
    firmware = {"State": "Pending", "UpdatableBy": ["Uefi"], "Command": "ApplyUpdate"}
    controller.control(op="set", key="update_tasks", value={"F1": firmware})
    boots = host.boots()
    if trigger == "esxcli":
        start = time.monotonic()
        # 30 s of the caller's time, 3 s of real time.
        assert esxcli(host, "system", "shutdown", "reboot", "-d", "30", "-r", MESSAGE, speed=10).returncode == 0
        assert host.boots() == boots
        assert last_call(host) == ["esxcli", "system", "shutdown", "reboot", "-d", "30", "-r", MESSAGE]
        host.wait_for_reboot(boots)
        assert 2.9 <= time.monotonic() - start < 20
    else:
        simhost.reboot(host.root)
    assert host.run(["pgrep", "-x", "sleep"]).returncode == 1
    assert {ramdisk: sorted(os.listdir(host.path(ramdisk))) for ramdisk in fresh} == fresh
    assert host.read("/opt/tamsel/keep") == "x" and host.read("/var/log/keep") == "x"
    after = simhost.read_description(host.root)
    assert after["boot_count"] == boots + 1 and abs(after["boot_time"] - time.time()) < 30
    assert uptime_seconds(host) < 30
    # The controller is the machine's, not the host's: it lives on, and saw the firmware apply.
    item = controller.control(op="resource", path="/redfish/v1/UpdateService/UpdateTaskQueue/F1")["resource"]
    assert (item["State"], item["Result"]) == ("Complete", {"MessageId": "Success"})


@pytest.mark.parametrize("autostart", [True, False])
def test_reboot_starts_the_service_only_when_installed_as_started(host, autostart):
    install_service(host)
    host.describe(service_autostart=autostart)
    boots = host.boots()
    # A second of real time: the call returns before the reboot ends it.
    assert esxcli(host, "system", "shutdown", "reboot", "-d", "10", "-r", "update", speed=10).returncode == 0
    host.wait_for_reboot(boots)
    if autostart:
        wait_for(lambda: host.exists(PID_FILE))
        assert starts(host) == [{"argv": [], "leader": True, "out": "/dev/null", "faketime": False}]
        assert host.run(["kill", "-0", host.read(PID_FILE).strip()]).returncode == 0
    else:
        assert starts(host) == [] and host.run(["pgrep", "-f", "/opt/tamsel/bin/tamsel"]).returncode == 1


def test_daemon_control_starts_and_stops_the_service(host):
    install_service(host)
    assert esxcli(host, "daemon", "control", "start", "-s", "tamsel", speed=10).returncode == 0
    wait_for(lambda: host.exists(PID_FILE))
    assert starts(host) == [{"argv": ["/svc"], "leader": True, "out": "/dev/null", "faketime": False}]
    pid = host.read(PID_FILE).strip()
    assert esxcli(host, "daemon", "control", "stop", "-s", "tamsel").returncode == 0
    wait_for(lambda: host.run(["kill", "-0", pid]).returncode != 0)
    assert not host.exists(PID_FILE)


def test_daemon_control_start_writes_no_pid_file_itself(host):
    host.write("/opt/tamsel/bin/tamsel", "#!/bin/sh\nexec sleep 4242\n", 0o755)
    assert esxcli(host, "daemon", "control", "start", "-s", "tamsel").returncode == 0
    assert host.run(["pgrep", "-x", "sleep"]).returncode == 0
    assert not host.exists(PID_FILE)


@pytest.mark.parametrize("args, change", [
    (["daemon", "control", "start"], None),
    (["daemon", "control", "start", "-s"], None),
    (["daemon", "control", "start", "-s", "other"], None),
    (["daemon", "control", "start", "-s", "tamsel", "--force", "1"], None),
    (["daemon", "control", "restart", "-s", "tamsel"], None),
    (["daemon", "control", "stop", "-s", "tamsel"], None),
    (["daemon", "control", "start", "-s", "tamsel"], "no daemon script"),
    (["system", "shutdown", "reboot", "-d", "0"], None),
    (["system", "shutdown", "reboot", "-d", "soon", "-r", "m"], None),
    (["system", "shutdown", "reboot", "-d", "0", "-r", "m", "--force", "1"], None),
    (["system", "shutdown", "reboot", "-d", "0", "-r", "m"], "not in maintenance mode"),
])
def test_malformed_or_refused_calls_start_nothing(host, args, change):
    install_service(host)
    if change == "no daemon script":
        os.unlink(host.path(SCRIPT))
    elif change == "not in maintenance mode":
        host.describe(maintenance_mode=False)
    result = esxcli(host, *args)
    assert result.returncode == 1 and result.stderr
    assert host.run(["pgrep", "-f", "hostreboot|/opt/tamsel/bin/tamsel"]).returncode == 1
    assert starts(host) == []


@pytest.mark.parametrize("enabled, answer", [(True, "Enabled\n"), (False, "Disabled\n")])
def test_maintenance_mode_follows_the_description(host, enabled, answer):
    host.describe(maintenance_mode=enabled)
    assert esxcli(host, "system", "maintenanceMode", "get").stdout == answer
