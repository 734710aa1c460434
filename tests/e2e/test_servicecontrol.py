"""Starting, stopping, registering and deregistering the agent's service from the command line."""

import pytest

from test_service import (FIRST_RUN_DONE, PID_FILE, ROOT_PAGE, TAMSEL, page, service_pid, stored, wait_for,
                          wait_for_log)

SPEED = 20
PROVIDERS = "/redfish/v1/Providers/"


def first_command(host):
    """The first command on a fresh host finds the automatic mode with a disabled service and
    resets the mode, which registers and starts the service."""
    status, out = tamsel(host, "-status")
    assert status == 0, out


def tamsel(host, *words):
    result = host.run([TAMSEL] + list(words), speed=SPEED)
    return result.returncode, result.stdout


def alive(host, pid):
    return host.run(["kill", "-0", str(pid)]).returncode == 0


def running_service(host, controller, starts=1):
    """The pid of the service of the given start once it has published its state and finished
    its first run."""
    wait_for(lambda: host.exists(PID_FILE) and host.read(PID_FILE).strip(), "the pid file")
    wait_for_log(host, FIRST_RUN_DONE, starts)
    wait_for(lambda: (page(controller, ROOT_PAGE) or {}).get("ServiceState") == "Running", "ServiceState Running")
    return service_pid(host)


def test_register_stop_start_and_a_killed_service(host, controller):
    first_command(host)
    pid = running_service(host, controller)
    assert page(controller, PROVIDERS)["Members@odata.count"] == 1
    status, out = tamsel(host, "-register")
    assert (status, out) == (0, "Service already registered\nTamsel Service is already running\n"
                                "Registration successful\n")

    status, out = tamsel(host, "-stop")
    assert status == 0, out
    assert "Tamsel Service stopped successfully\n" in out
    assert not host.exists(PID_FILE)
    wait_for(lambda: not alive(host, pid), "the service to end")
    assert page(controller, ROOT_PAGE)["ServiceState"] == "Stopped"
    assert stored(host, "CTamselData")["ServiceState"] == "Stopped"
    status, out = tamsel(host, "-stop")
    assert (status, out.splitlines()[-1]) == (0, "Tamsel is not running as a service"), out

    status, out = tamsel(host, "-register")
    assert (status, out) == (0, "Service already registered\nTamsel Service started successfully\n"
                                "Registration successful\n")
    pid = running_service(host, controller, 2)
    status, out = tamsel(host, "-start")
    assert (status, out) == (0, "Tamsel Service is already running\n")

    # Killed without its clean-up, the service leaves its pid file behind; it no longer counts.
    assert host.run(["kill", "-KILL", str(pid)]).returncode == 0
    wait_for(lambda: not alive(host, pid), "the killed service to end")
    assert host.exists(PID_FILE)
    status, out = tamsel(host, "-start")
    assert (status, out) == (0, "Tamsel Service started successfully\n")
    assert service_pid(host) != pid
    running_service(host, controller, 3)
    assert tamsel(host, "-stop")[0] == 0
    assert not host.exists(PID_FILE)


def test_deregister_stops_the_service_and_removes_the_provider(host, controller):
    first_command(host)
    pid = running_service(host, controller)
    status, out = tamsel(host, "-deregister")
    assert status == 0, out
    assert out.endswith("Service deregistration successful\nSuccessfully removed Tamsel Jex Provider\n"), out
    wait_for(lambda: not alive(host, pid), "the service to end")
    assert not host.exists(PID_FILE)
    assert page(controller, PROVIDERS)["Members@odata.count"] == 0
    assert not host.exists("/opt/tamsel/vital/CTamselData.json")


def test_the_installers_deregister_deletes_the_lock_files_beside_the_program(host, controller):
    for name in ("ondemand.lock", "service.lock"):
        host.write("/opt/tamsel/" + name, "")
    status, out = tamsel(host, "-deregister", "-installer")
    assert status == 0, out
    assert not host.exists("/opt/tamsel/ondemand.lock") and not host.exists("/opt/tamsel/service.lock")
    log = host.read("/opt/tamsel/tmp/tamsel_1.log")
    assert "Deleted /opt/tamsel/ondemand.lock" in log and "ostrelrest.lock" not in log.split("Deleted", 1)[1]


@pytest.mark.parametrize("host", [{"esxi_version": "7.0.0"}], indirect=True)
def test_on_esxi_7_0_0_the_service_commands_are_refused(host, controller):
    for word in ("-start", "-stop", "-register"):
        status, out = tamsel(host, word)
        assert (status, out) == (1, "Command not allowed.\n"), word
    assert not host.exists(PID_FILE)
    calls = host.read("/run/simhost/calls.jsonl") if host.exists("/run/simhost/calls.jsonl") else ""
    assert '"daemon"' not in calls
