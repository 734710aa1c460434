"""More agent processes than the controller has channels: the service and one-shot commands at once."""

import json
import subprocess
import time

import simhost
from conftest import SANITIZER_ENV
from test_service import wait_for

TAMSEL = "/opt/tamsel/bin/tamsel"
ROOT_PAGE = "/redfish/v1/systems/1/ulvaantamsel/"
SETTINGS_PAGE = "/redfish/v1/systems/1/ulvaantamsel/settings/"
SPEED = 10
COMMANDS = 24
# Wall-clock seconds for all of them together; a command that starves waits minutes of its own.
BOUND = 150
STORE = ("CTamselData", "CTamselSettingsData", "CSystemInventory", "CTamselOstrelDetails")


def start(host, argv):
    return subprocess.Popen(simhost.command(host.root, argv, env=SANITIZER_ENV, speed=SPEED),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def test_the_service_and_twenty_four_commands_on_eight_channels_all_end(host, controller):
    service = start(host, [TAMSEL])
    try:
        # Mid-cycle: the service is on the controller when the commands start.
        wait_for(lambda: "Running automode on service start" in host.agent_logs("*.log"), "the service's first run", 60)
        started = time.monotonic()
        commands = [start(host, [TAMSEL, "-status"]) for _ in range(COMMANDS)]
        outputs = []
        for command in commands:
            left = max(1, BOUND - (time.monotonic() - started))
            try:
                outputs.append(command.communicate(timeout=left)[0])
            except subprocess.TimeoutExpired:
                for other in commands:
                    other.kill()
                raise AssertionError("a command did not end within %d s" % BOUND)
        print("the service and %d commands ended within %.0f s" % (COMMANDS, time.monotonic() - started))
        for command, output in zip(commands, outputs):
            # Its report, or the specified failure to reach the controller.
            assert command.returncode == 0 or "Ostrel" in output, output
            assert "database is locked" not in output
        assert sum(command.returncode == 0 for command in commands) >= 1
    finally:
        assert host.run("kill -TERM $(cat /var/run/vmware/daemon-tamsel-tamsel.pid)").returncode == 0
        assert service.wait(timeout=60) == 0
    assert "database is locked" not in host.agent_logs("*.log")
    for name in STORE:
        assert isinstance(json.loads(host.read("/opt/tamsel/vital/%s.json" % name)), dict), name
    root, settings = controller.page(ROOT_PAGE), controller.page(SETTINGS_PAGE)
    assert root["ServiceState"] == "Stopped"
    assert root["Mode"] == "autostage" and root["PollingIntervalInMinutes"] == 5
    assert settings["RequestStatus"] == "Idle"
    assert controller.refusals() == []
