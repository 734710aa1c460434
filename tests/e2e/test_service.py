"""The agent as a service on a simulated host with the simulated controller."""

import json
import subprocess
import time

import simhost
from conftest import SANITIZER_ENV

TAMSEL = "/opt/tamsel/bin/tamsel"
PID_FILE = "/var/run/vmware/daemon-tamsel-tamsel.pid"
ROOT_PAGE = "/redfish/v1/systems/1/ulvaantamsel/"
SETTINGS_PAGE = "/redfish/v1/systems/1/ulvaantamsel/settings/"
QUEUE_COUNT = "/redfish/v1/updateService/updatetaskqueue/"
FIRST_RUN_DONE = "PollingIntervalInMinutes=5 minutes"


def start_service(host, speed=None):
    """`tamsel` without arguments, as the host's init would start it."""
    return subprocess.Popen(simhost.command(host.root, [TAMSEL], env=SANITIZER_ENV, speed=speed),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def service_log(host):
    return host.agent_logs("tamselservice_*.log")


def wait_for(condition, what, timeout=90):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(0.1)


def wait_for_log(host, text, count=1):
    wait_for(lambda: service_log(host).count(text) >= count, repr(text))


def stored(host, name):
    return json.loads(host.read("/opt/tamsel/vital/%s.json" % name))


def service_pid(host):
    return int(host.read(PID_FILE).strip())


def terminate(host, service):
    assert host.run("kill -TERM $(cat %s)" % PID_FILE).returncode == 0
    assert service.wait(timeout=60) == 0


def test_service_registers_determines_the_mode_ticks_and_stops_cleanly(host, controller):
    controller.control(op="set", key="update_tasks", value={"t0": {"State": "Pending"}})
    service = start_service(host, speed=20)
    try:
        wait_for_log(host, "Mode of update is detected as 86.")
        assert host.run(["kill", "-0", str(service_pid(host))]).returncode == 0
        assert controller.page("/redfish/v1/Providers/")["Members@odata.count"] == 1
        assert controller.page(ROOT_PAGE)["ServiceState"] == "Running"
        assert controller.page(SETTINGS_PAGE)["EnableOstrelQueuedUpdates"] is True
        assert stored(host, "CTamselData")["ServiceState"] == "Running"
        # Five minutes later, on the faked clock, the next automatic run.
        wait_for_log(host, "Polling interval reached")
        wait_for_log(host, "Mode of update is detected as 86.", count=2)
    finally:
        terminate(host, service)
    log = service_log(host)
    for record in ("Service started", "Starting polling loop", "Running automode on service start",
                   "auto mode is autostage : nothing to be done", "In killSignalHandler(); received kill signal",
                   "Service stopped", "Successfully set the isread flag to false"):
        assert record in log, record
    assert not host.exists(PID_FILE)
    assert controller.page(ROOT_PAGE)["ServiceState"] == "Stopped"
    assert stored(host, "CTamselData")["ServiceState"] == "Stopped"
    assert stored(host, "CTamselOstrelDetails")["isread"] is False
    # The audit text buffered before each automatic run's logger restart reaches the recorder.
    events = [json.loads(line) for line in host.read("/run/simhost/controller-events.jsonl").splitlines()]
    recorded = bytes.fromhex("".join(e["data"] for e in events if e["op"] == "log")).decode("utf-8", "replace")
    assert "Service started" in recorded


def test_daemon_control_starts_and_stops_the_service(host, controller):
    assert host.run(["esxcli", "daemon", "control", "start", "-s", "tamsel"]).returncode == 0
    wait_for(lambda: host.exists(PID_FILE) and host.read(PID_FILE).strip(), "the pid file")
    pid = service_pid(host)
    command_line = host.run(["cat", "/proc/%d/cmdline" % pid]).stdout.split("\0")
    assert command_line[:2] == [TAMSEL, "/svc"]
    wait_for_log(host, FIRST_RUN_DONE)
    assert host.run(["esxcli", "daemon", "control", "stop", "-s", "tamsel"]).returncode == 0
    wait_for(lambda: not host.exists(PID_FILE), "the pid file to go")
    wait_for(lambda: host.run(["kill", "-0", str(pid)]).returncode != 0, "the service to end")
    assert controller.page(ROOT_PAGE)["ServiceState"] == "Stopped"


def held_service_request(host, controller, delay, speed=None):
    """Starts the service with its read of the queue held back by the controller; returns the
    service, the log time of that read and the connections used so far."""
    controller.control(op="fault", name="redfish", path=QUEUE_COUNT, method="GET", delay=delay)
    service = start_service(host, speed)
    held = []

    def reached():
        held[:] = [e for e in host.redfish_log() if e["path"] == QUEUE_COUNT]
        return held

    wait_for(reached, "the held request")
    return service, held[0]["time"], {e["conn"] for e in host.redfish_log()}


def test_a_command_waits_for_the_services_operation(host, controller):
    delay = 3
    service, held_at, service_conns = held_service_request(host, controller, delay, speed=10)
    try:
        status = host.run([TAMSEL, "-status"], speed=10)
        assert status.returncode == 0, status.stdout
    finally:
        wait_for_log(host, FIRST_RUN_DONE)
        terminate(host, service)
    command = [e for e in host.redfish_log() if e["conn"] not in service_conns and e["time"] < held_at + 60]
    assert command, "the command reached the controller"
    first = min(e["time"] for e in command)
    assert first >= held_at + delay - 0.05, "a request of the command fell inside the service's operation"


def test_killed_mid_cycle_then_restarted_store_and_pages_agree(host, controller):
    service, _, _ = held_service_request(host, controller, 2, speed=10)
    assert host.run(["kill", "-KILL", str(service_pid(host))]).returncode == 0
    service.wait(timeout=30)
    assert host.exists(PID_FILE), "a killed service leaves its pid file"

    restarted = start_service(host, speed=20)
    try:
        wait_for_log(host, "Mode of update is detected as 84.")
        wait_for_log(host, FIRST_RUN_DONE, count=1)
    finally:
        terminate(host, restarted)
    for name in ("CTamselData", "CTamselSettingsData", "CSystemInventory", "CTamselOstrelDetails"):
        assert isinstance(stored(host, name), dict), name
    root, settings = controller.page(ROOT_PAGE), controller.page(SETTINGS_PAGE)
    agent, agent_settings = stored(host, "CTamselData"), stored(host, "CTamselSettingsData")
    for key in ("ServiceState", "Mode", "PollingIntervalInMinutes", "OperationRequestor", "StagingDirectory"):
        assert agent[key] == root[key], key
    for key in ("RequestStatus", "MessageID", "EnableOstrelQueuedUpdates", "OperationMode"):
        assert agent_settings[key] == settings[key], key
    assert root["ServiceState"] == "Stopped"


STATUS_LABELS = ["System Update Manager", "Task Status", "Staging Directory", "Baseline URI", "Baseline Version",
                 "Mode of Operation", "Polling Interval In Minutes", "Force Deploy", "Optional Components",
                 "EnableOstrelQueuedUpdates", "User Action Needed", "Ostrel Security Mode",
                 "Ostrel CAC Smartcard Authentication", "Ostrel CAC Strict Mode"]

# CPU time of the command alone, from the rusage of its parent inside the host.
RUSAGE = ("import resource, subprocess, sys; r = subprocess.run(sys.argv[1:]); "
          "u = resource.getrusage(resource.RUSAGE_CHILDREN); "
          "print('CPU %f' % (u.ru_utime + u.ru_stime), file=sys.stderr); sys.exit(r.returncode)")


def test_status_after_the_first_cycle_is_complete_cheap_and_asks_little(host, controller):
    service = start_service(host, speed=20)
    try:
        wait_for_log(host, FIRST_RUN_DONE)
    finally:
        terminate(host, service)
    before = len(host.redfish_log())
    status = host.run(["/usr/bin/python3", "-c", RUSAGE, TAMSEL, "-status"])
    assert status.returncode == 0, status.stdout + status.stderr
    labels = [line.split(".", 1)[0] for line in status.stdout.splitlines() if "...:" in line]
    assert labels == STATUS_LABELS
    cpu = float(status.stderr.split("CPU ")[-1])
    assert cpu < 0.5, cpu
    # An empty queue (update mode 84) gives the ordinary report once, without the queued form's reads.
    assert "[ INVENTORY REPORT ]" not in status.stdout
    requests = host.redfish_log()[before:]
    asked = {(e["method"], e["path"]) for e in requests}
    sessions = {request for request in asked if "/SessionService/Sessions/" in request[1]}
    assert {method for method, _ in sessions} == {"POST", "DELETE"}
    # The runner's refresh of the store and the update mode, then the report's own reads.
    assert asked - sessions == {
        ("GET", "/redfish/v1/"),
        ("GET", ROOT_PAGE),
        ("PATCH", ROOT_PAGE),
        ("GET", SETTINGS_PAGE),
        ("GET", "/redfish/v1/systems/1/ulvaantamsel/systeminventory/"),
        ("GET", "/redfish/v1/systems/1/ulvaanserversettings/firmwaredriverbaselinesettings/"),
        ("GET", QUEUE_COUNT),
        ("GET", "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/"),
    }
    # Its only writes: the requestor of a request the infrastructure manager does not hold, and when.
    patches = [json.loads(e["body"]) for e in requests if e["method"] == "PATCH"]
    assert patches and all(set(body) <= {"OperationRequestor", "LastOperationTime"} for body in patches)
