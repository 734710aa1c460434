"""Starting, stopping, registering and deregistering the agent's service from the command line."""

import subprocess

import pytest

import simhost
from conftest import SANITIZER_ENV
from test_setstaging import WRITEFAIL_LIBRARY

from test_service import (FIRST_RUN_DONE, PID_FILE, ROOT_PAGE, SETTINGS_PAGE, TAMSEL, service_pid, stored, wait_for,
    wait_for_log)

SPEED = 20
# The commands that start the service and judge it after the start's 20 s wait run at this pace: the
# wait is then 5 s of real time, in which a service started by the host (at the host's own pace) has
# come up, or ended, however busy the machine.
STARTING = ("-start", "-register")
STARTING_SPEED = 4
PROVIDERS = "/redfish/v1/Providers/"


def first_command(host):
    """The first command on a fresh host finds the automatic mode with a disabled service and
    resets the mode, which registers and starts the service."""
    status, out = tamsel(host, "-status")
    assert status == 0, out


def pace(words):
    return STARTING_SPEED if words and words[0] in STARTING else SPEED


def tamsel(host, *words):
    result = host.run([TAMSEL] + list(words), speed=pace(words))
    return result.returncode, result.stdout


def alive(host, pid):
    return host.run(["kill", "-0", str(pid)]).returncode == 0


def running_service(host, controller, starts=1):
    """The pid of the service of the given start once it has published its state and finished
    its first run."""
    wait_for(lambda: host.exists(PID_FILE) and host.read(PID_FILE).strip(), "the pid file")
    wait_for_log(host, FIRST_RUN_DONE, starts)
    wait_for(lambda: (controller.page(ROOT_PAGE) or {}).get("ServiceState") == "Running", "ServiceState Running")
    return service_pid(host)


def test_register_stop_start_and_a_killed_service(host, controller):
    first_command(host)
    pid = running_service(host, controller)
    assert controller.page(PROVIDERS)["Members@odata.count"] == 1
    status, out = tamsel(host, "-register")
    assert (status, out) == (0, "Service already registered\nTamsel Service is already running\n"
                                "Registration successful\n")

    status, out = tamsel(host, "-stop")
    assert status == 0, out
    assert "Tamsel Service stopped successfully\n" in out
    assert not host.exists(PID_FILE)
    wait_for(lambda: not alive(host, pid), "the service to end")
    assert controller.page(ROOT_PAGE)["ServiceState"] == "Stopped"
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
    assert controller.page(PROVIDERS)["Members@odata.count"] == 0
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


def agent_processes(host):
    """Pids of the processes that run the installed agent."""
    script = 'for p in /proc/[0-9]*; do [ "$(readlink $p/exe)" = %s ] && echo ${p#/proc/}; done; true' % TAMSEL
    return sorted(int(pid) for pid in host.run(["sh", "-c", script]).stdout.split())


def stopped_service(host, controller):
    first_command(host)
    running_service(host, controller)
    assert tamsel(host, "-stop")[0] == 0
    wait_for(lambda: not agent_processes(host), "the service to end")


def two_starts_at_once(host, controller):
    stopped_service(host, controller)
    words = ["-start"]
    starts = [subprocess.Popen(simhost.command(host.root, [TAMSEL] + words, env=SANITIZER_ENV, speed=pace(words)),
                               stdout=subprocess.PIPE, text=True) for _ in range(2)]
    for start in starts:
        out = start.communicate(timeout=120)[0]
        assert start.returncode == 0 and out in (STARTED, ALREADY_RUNNING), out
    running_service(host, controller, 2)
    return None


def no_arguments_beside_the_service(host, controller):
    first_command(host)
    pid = running_service(host, controller)
    status, out = tamsel(host)
    assert (status, out) == (1, ALREADY_RUNNING)
    assert service_pid(host) == pid and alive(host, pid)
    return None


def stale_pid_file(host, controller):
    stopped_service(host, controller)
    ended = int(host.run(["sh", "-c", "true & echo $!"]).stdout)
    host.write(PID_FILE, "%d\n" % ended)
    assert tamsel(host, "-start") == (0, STARTED)
    running_service(host, controller, 2)
    return None


def pid_file_of_a_live_sleep(host, controller):
    stopped_service(host, controller)
    sleeper = int(host.run(["sh", "-c", "setsid sleep 600 > /dev/null 2>&1 < /dev/null & echo $!"]).stdout)
    wait_for(lambda: host.run(["cat", "/proc/%d/cmdline" % sleeper]).stdout.startswith("sleep"), "the sleep")
    host.write(PID_FILE, "%d\n" % sleeper)
    status, out = tamsel(host, "-stop")
    assert (status, out.splitlines()[-1]) == (0, "Tamsel is not running as a service"), out
    assert not host.exists(PID_FILE)
    host.write(PID_FILE, "%d\n" % sleeper)
    assert tamsel(host, "-start") == (0, STARTED)
    running_service(host, controller, 2)
    return sleeper


START_TIME_FILE = PID_FILE + ".start"


def start_time(host, pid):
    """The start time of a host process as /proc/PID/stat gives it."""
    stat = host.run(["cat", "/proc/%d/stat" % pid]).stdout
    return int(stat[stat.rindex(")") + 2:].split()[19])


# What the status command writes first, before it holds any lock: its log.
STATUS_FIRST_WRITE = "/opt/tamsel/tmp/tamsel"


def held_status(host):
    """A `tamsel -status` held (stopped) before its first write until the test lets it go on. It runs
    under faketime, which waits for it as for any child: the command that enters the host would stop
    itself beside a stopped child, and a host could not end while that child is never reaped."""
    status = subprocess.Popen(simhost.command(host.root, [TAMSEL, "-status"], env=dict(
        SANITIZER_ENV, **simhost.stop_before(host.root, WRITEFAIL_LIBRARY, STATUS_FIRST_WRITE, 1)), speed=SPEED),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    wait_for(lambda: simhost.stopped(host.root) is not None, "the status command held")
    status.host_pid = simhost.stopped(host.root)
    return status


def pid_file_of_a_live_status_command(start_file):
    """A pid file a killed service left, its pid since taken by a `tamsel -status`."""
    def case(host, controller):
        stopped_service(host, controller)
        status = held_status(host)
        host.write(PID_FILE, "%d\n" % status.host_pid)
        host.write(START_TIME_FILE, start_file(start_time(host, status.host_pid)))
        assert tamsel(host, "-start") == (0, STARTED)
        running_service(host, controller, 2)
        return status
    case.__name__ = "pid_file_of_a_live_status_command_with_%s" % start_file.__name__
    return case


def earlier_start(own):
    return "%d\n" % (own - 1)


def damaged_start(own):
    return "%dx\n" % own


def emptied_start(_):
    return ""


STARTED = "Tamsel Service started successfully\n"
ALREADY_RUNNING = "Tamsel Service is already running\n"


STATUS_CASES = [pid_file_of_a_live_status_command(start_file) for start_file in (earlier_start, damaged_start,
                                                                                      emptied_start)]


@pytest.mark.parametrize("case", [two_starts_at_once, no_arguments_beside_the_service, stale_pid_file,
                                  pid_file_of_a_live_sleep] + STATUS_CASES, ids=lambda case: case.__name__)
def test_one_service_and_a_stop_that_signals_only_it(host, controller, case):
    other = case(host, controller)
    # Besides the service, only the status command held at its read.
    held = isinstance(other, subprocess.Popen)
    one_service = lambda: [pid for pid in agent_processes(host) if not held or pid != other.host_pid]
    wait_for(lambda: len(one_service()) == 1, "one service")
    service = service_pid(host)
    assert one_service() == [service]
    if case not in (two_starts_at_once, no_arguments_beside_the_service):
        assert "which is not a running Tamsel service; removing it" in host.agent_logs("tamsel*.log")
    status, out = tamsel(host, "-stop")
    assert status == 0 and "Tamsel Service stopped successfully\n" in out, out
    wait_for(lambda: not alive(host, service), "the service to end")
    if held:
        assert host.run(["kill", "-CONT", str(other.host_pid)]).returncode == 0
        out = other.communicate(timeout=120)[0]
        assert other.returncode == 0, out
    elif other:
        assert alive(host, other), "a foreign process was signalled"
    assert agent_processes(host) == []


def test_start_and_register_fail_for_a_service_that_dies_at_start(host, controller):
    stopped_service(host, controller)
    # The service cannot make its pid file, so it ends as soon as it starts.
    assert host.run(["sh", "-c", "rm -rf /var/run/vmware && touch /var/run/vmware"]).returncode == 0
    assert tamsel(host, "-start") == (1, "Failed to start Tamsel Service\n")
    status, out = tamsel(host, "-register")
    assert (status, out) == (1, "Service already registered\nFailed to start Tamsel Service\nRegistration failed\n")
    assert agent_processes(host) == []


def test_a_set_that_makes_the_request_pending_still_brings_the_service_up(host, controller):
    stopped_service(host, controller)
    assert tamsel(host, "-set", "mode=ondemand")[0] == 0
    status, out = tamsel(host, "-set", "baselineuri=https://repo.example/base.iso", "mode=autodeploy")
    assert status == 0, out
    assert "not allowed" not in out, out
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "Pending"
    assert controller.page(ROOT_PAGE)["Mode"] == "autodeploy"
    wait_for(lambda: len(agent_processes(host)) == 1, "the service")


RECOVERY_MARKER = "/usr/local/tamsel/tamsel_recovery.dat"


@pytest.mark.parametrize("arguments", [["/svc"], []], ids=["/svc", "no arguments"])
def test_no_recovery_of_a_command_beside_the_service_however_it_was_started(host, controller, arguments):
    service = subprocess.Popen(simhost.command(host.root, [TAMSEL] + arguments, env=SANITIZER_ENV, speed=SPEED),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        running_service(host, controller)
        # An interrupted installation, left for the service's own recovery.
        host.write(RECOVERY_MARKER, "interrupted")
        status, out = tamsel(host, "-status")
        assert "Tamsel initialization is in progress, please retry the command later." in out, out
        assert host.exists(RECOVERY_MARKER)
    finally:
        host.run("kill -TERM $(cat %s)" % PID_FILE)
        service.wait(timeout=60)


@pytest.mark.parametrize("command", [["-deregister"], ["-set", "mode=ondemand"]], ids=["deregister", "set ondemand"])
def test_nothing_is_deregistered_beside_a_service_busy_in_a_walk(host, controller, command):
    tamsel(host, "-status")
    # The service waits on an item of the controller's own that never ends.
    controller.control(op="set", key="update_tasks", value={"O1": {
        "State": "InProgress", "UpdatableBy": ["Bmc"], "Command": "ApplyUpdate", "Filename": "bmc.bin"}})
    controller.control(op="patch", path=ROOT_PAGE, body={"Mode": "autodeploy"})
    service = subprocess.Popen(simhost.command(host.root, [TAMSEL], env=SANITIZER_ENV, speed=SPEED),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_log(host, "Wait for the component bmc.bin to be updated")
        pid = service_pid(host)
        status, out = tamsel(host, *command)
        assert status == 1, out
        assert ("The Tamsel service has not ended yet; nothing was deregistered. Retry the command when the "
                "service has stopped") in out, out
        assert controller.page(PROVIDERS)["Members@odata.count"] == 1
        assert host.exists("/opt/tamsel/vital/CTamselData.json") and alive(host, pid)
    finally:
        host.run("kill -KILL $(cat %s)" % PID_FILE)
        service.wait(timeout=60)
