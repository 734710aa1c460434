"""Each command that writes, with one of the directories it writes to full: on a file system of its
own that is full, or full but for a page, or full from the command's N-th write there on, for each
N of a clean run's writes. It ends, reports a failure as one, damages no file it had written before,
and once there is room again the same command works."""

import json
import os
import subprocess

import pytest

import matrix
import simhost
from conftest import SANITIZER_ENV
from e2e_conftest import Host
from test_queued import QUEUE, SPEED, TAMSEL, UNREPORTED, installs, item, one_component, tamsel
from test_service import PID_FILE, wait_for
from test_servicecontrol import STARTING_SPEED, agent_processes, stopped_service, tamsel as control

# Room enough for the store, its database and the logs of the common start.
SIZE_KIB = 2048
PAGE = 4096
# No room at all, so the first write fails, and one page: the file system gives room by the page,
# and a page is enough for most writes of these commands, each replacing a file of its size.
FREE_PAGES = (0, 1)
TAMSEL_TMP = "/opt/tamsel/tmp"
STAGING = TAMSEL_TMP + "/stagingdirectory"
AGENT_DIRECTORIES = (matrix.VITAL, TAMSEL_TMP)
# How the cases and the summary name each directory. The agent's scratch directory is its log
# directory too.
SHORT = {matrix.VITAL: "vital", TAMSEL_TMP: "tamsel-tmp", STAGING: "staging", "/tmp": "tmp"}
EXPORTED = matrix.COMMANDS["exportconfig"].argv[-1]
# The settings file's last entry: an export that reports success wrote it whole.
EXPORT_END = "[<REBOOTALLOWED>]\nfalse\n"
# name -> the directories that are full; a deploy of the queue's component stages it first.
COMMANDS = {"set": AGENT_DIRECTORIES, "exportconfig": AGENT_DIRECTORIES + (os.path.dirname(EXPORTED),),
            "importconfig": AGENT_DIRECTORIES, "status": AGENT_DIRECTORIES,
            "deploy": AGENT_DIRECTORIES + (STAGING,), "stage-medium": (STAGING,),
            "deploy-unreported": (matrix.VITAL,)}
# The log directory takes hundreds of writes, nearly all log lines: its first, its last and writes
# spread in between fail, this many in all. Each write of the other directories fails.
SPREAD = {TAMSEL_TMP: 8}
FILLER = "filler"
# A case's fault: (PAGES, the pages left) or (WRITE, the number of the write that fails first).
PAGES = "pages"
WRITE = "write"
# The agent's own logs: a write of theirs that fails loses a log line only.
LOG_DIRECTORY = TAMSEL_TMP
LOG = ".log"
# What a command leaves as a run of its own does: a stage clears the inventory it builds anew (a
# failed one leaves it cleared) and stamps when it began and how long it took.
OWN_VALUES = {"stage-medium": lambda key: key.startswith("store:CSystemInventory/")
              or key.endswith(("/StageStartTime", "/StageEndTime", "/TotalStageTimeInSecs"))}


def ask_to_stage_again(host, controller):
    controller.control(op="patch", path=matrix.SETTINGS_PAGE, body={"RequestStatus": "Pending"})


def take_reports_again(host, controller):
    controller.control(op="clear_faults")


def item_closed_once(host, controller, again):
    """The item whose result was kept, or lost, is closed, and not installed again."""
    state = item(controller, "U1")["State"]
    assert state == "Complete" or (state == "Exception" and not host.exists(UNREPORTED)), \
        "U1 %s (exit %d)\n%s" % (state, again.returncode, again.stdout)
    count = len(installs(host))
    assert count <= 1 and (state != "Complete" or count == 1), "installed %d times, U1 %s" % (count, state)


# A failed deploy leaves its queue item failed for good, a failed stage its request: the controller
# asks again; a refused report is taken once the controller takes reports again.
ASKED_AGAIN = {"deploy": matrix.ROWS["deploy"].setup, "stage-medium": ask_to_stage_again,
               "deploy-unreported": take_reports_again}
# What the run with room again ends in, where it is not the clean run's success: a result that could not
# be kept leaves its item to be closed as failed.
ENDED_AGAIN = {"deploy-unreported": item_closed_once}
# A result the controller refused is kept for the next deploy only when the command says so.
KEPT_PROMISE = "it is reported by the next deploy"
NOT_KEPT = "it could not be kept on this host either"
# A record's count of its writes: a write of unchanged values that found no room leaves it behind.
ETAG = "/etag"

LEARNED = matrix.plan()


def learned(name):
    """The clean runs' plan, with the values a run leaves as its own counted as volatile."""
    own = OWN_VALUES.get(name)
    if not own:
        return LEARNED[name]
    return dict(LEARNED[name], volatile=LEARNED[name]["volatile"] + list(filter(own, LEARNED[name]["after"])))


def below(path, directory):
    return path.startswith(directory + "/")


def writes_below(name, directory):
    """The paths of a clean run's writes below the directory, in order."""
    return [path for path in LEARNED[name]["writes"] if below(path, directory)]


def failing_writes(name, directory):
    """The numbers of the writes below the directory, of a clean run, to fail from."""
    count = len(writes_below(name, directory))
    spread = SPREAD.get(directory, count)
    if count <= spread:
        return list(range(1, count + 1))
    return sorted({1 + round(step * (count - 1) / (spread - 1)) for step in range(spread)})


def param(name, directory, fault, description):
    kind, number = fault
    label = "%d%s" % (number, kind) if kind == PAGES else "%s%03d" % (kind, number)
    return pytest.param(name, description, directory, fault, id="%s-%s-%s" % (name, SHORT[directory], label))


PARAMS = ([param(name, directory, (PAGES, free), {"small_filesystems": {directory: SIZE_KIB}})
           for name, directories in COMMANDS.items() for directory in directories for free in FREE_PAGES]
          + [param(name, directory, (WRITE, number), {})
             for name, directories in COMMANDS.items() for directory in directories
             for number in failing_writes(name, directory)])


class SmallFsHost(Host):
    """A host whose paths are read as its processes see them, small file systems included."""

    def path(self, inside):
        return simhost.seen_inside(self.root, inside)


def fill(host, directory, free):
    """Fills the directory's file system, then gives back `free` pages. A process holds the filler
    open, so that its room stays taken if the agent deletes it (it clears its staging directory);
    what it returns gives the room back."""
    filler = "%s/%s" % (directory, FILLER)
    host.run("mkdir -p %s && dd if=/dev/zero of=%s bs=%d 2>/dev/null; truncate -s -%d %s"
             % (directory, filler, PAGE, free * PAGE, filler))
    assert host.run(["test", "-s", filler]).returncode == 0, "the filler was not written"
    holder = host.run("(exec 3<%s; exec sleep %d) >/dev/null 2>&1 & echo $!" % (filler, matrix.RUN_TIMEOUT * 4))
    pid = int(holder.stdout)
    # Its room is free once no process holds it: the holder's descriptor is gone when it has ended.
    return "kill %d; while [ -e /proc/%d/fd/3 ]; do sleep 0.05; done; rm -f %s" % (pid, pid, filler)


def make_full(host, directory, fault):
    """Fills the directory as the fault says: the environment of the command, and what gives the
    room back."""
    kind, number = fault
    if kind == WRITE:
        return simhost.full_at(host.root, matrix.WRITEFAIL_LIBRARY, directory, number), None
    return None, fill(host, directory, number)


def held_in_store(learned, after):
    """What the clean run kept in the store that this run did not."""
    changed = set(learned["changed"]) - set(learned["volatile"])
    return {key: (learned["after"].get(key), after.get(key)) for key in sorted(changed)
            if key.startswith("store:") and not key.endswith(ETAG)
            and not matrix.held(learned["after"].get(key), after.get(key))}


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
@pytest.mark.parametrize("name, host, directory, fault", PARAMS, indirect=["host"])
def test_a_command_on_a_full_file_system(host, controller, name, directory, fault, record_property):
    host = SmallFsHost(host.root)
    kind, number = fault
    for key, value in (("command", name), ("fault", SHORT[directory] + (" write N" if kind == WRITE else " full")),
                       ("root", host.root)):
        record_property(key, value)
    matrix.prepare(host, controller, name)
    env, room = make_full(host, directory, fault)
    before = matrix.snapshot(host, controller)
    result = matrix.run_row(host, name, env=env)
    after = matrix.snapshot(host, controller)       # every store file parses, the database is whole
    plan = learned(name)
    matrix.check(plan, before, after, result, host, controller)
    if KEPT_PROMISE in result.stdout:
        assert host.exists(UNREPORTED) and json.loads(host.read(UNREPORTED)), "a result promised was not kept"
    if kind == WRITE and all(os.path.dirname(path) == LOG_DIRECTORY and path.endswith(LOG)
                             for path in writes_below(name, directory)[number - 1:]):
        # Only its log lines were lost: the command did what it does.
        assert result.returncode == LEARNED[name]["returncode"], "a log that could not be written failed the " \
            "command: exit %d\n%s" % (result.returncode, result.stdout + result.stderr)
    if result.returncode == 0:
        lost = held_in_store(plan, after)
        assert not lost, "success reported, but the store does not hold %s:\n%s" % (lost, result.stdout)
        if name == "exportconfig":
            assert host.read(EXPORTED).endswith(EXPORT_END), "an export reported done is not whole"
    if room:
        assert host.run(room).returncode == 0
    if (result.returncode != 0 or name in ENDED_AGAIN) and name in ASKED_AGAIN:
        ASKED_AGAIN[name](host, controller)
    before = matrix.snapshot(host, controller)
    again = matrix.run_row(host, name)
    if name in ENDED_AGAIN:
        ENDED_AGAIN[name](host, controller, again)
        return
    assert again.returncode == 0, "with room again: exit %d\n%s" % (again.returncode, again.stdout + again.stderr)
    matrix.check(plan, before, matrix.snapshot(host, controller), again, host, controller)


# -- state files whose write finds no room, or loses the power -------------------------------------------

def run_until_stopped_before(host, argv, path, speed):
    """Starts argv on the host; it stops itself before its first write to path (or a file saved whole
    under path's name). The process, and the pid of the one stopped."""
    env = simhost.stop_before(host.root, matrix.WRITEFAIL_LIBRARY, path, 1)
    process = subprocess.Popen(simhost.command(host.root, [TAMSEL] + argv, env=dict(SANITIZER_ENV, **env),
                                               speed=speed), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
    wait_for(lambda: simhost.stopped(host.root) is not None or process.poll() is not None, "the write of " + path)
    assert simhost.stopped(host.root) is not None, "ended (exit %s) before writing %s" % (process.poll(), path)
    return process, simhost.stopped(host.root)


@pytest.mark.parametrize("host", [{"small_filesystems": {matrix.VITAL: SIZE_KIB}}], indirect=True)
@pytest.mark.parametrize("loss", ["full", "power"])
def test_a_kept_result_is_promised_only_once_it_is_kept(host, controller, loss):
    host = SmallFsHost(host.root)
    one_component(host, controller)
    # U1 is installed, then every attempt at its report is refused: its result is to be kept.
    controller.control(op="fault", name="redfish", method="PATCH", path=QUEUE + "U1/", state="Complete",
                       status=500, count=0)
    agent, stopped = run_until_stopped_before(host, ["-deploy"], UNREPORTED, SPEED)
    try:
        if loss == "full":
            room = fill(host, matrix.VITAL, 0)
            host.run(["kill", "-CONT", str(stopped)])
            out, _ = agent.communicate(timeout=matrix.RUN_TIMEOUT)
            assert agent.returncode == 1, out
            assert KEPT_PROMISE not in out and NOT_KEPT in out, out
            assert host.run(room).returncode == 0
        else:
            host.run(["kill", "-9", str(stopped)])
            agent.wait(timeout=30)
            simhost.reboot(host.root)
    finally:
        agent.kill()
        agent.wait(timeout=30)
    assert not host.exists(UNREPORTED) or json.loads(host.read(UNREPORTED)), "a kept result that is not whole"
    controller.control(op="clear_faults")
    tamsel(host, "-deploy")
    assert item(controller, "U1")["State"] in ("Complete", "Exception") and len(installs(host)) == 1


START_FILE = PID_FILE + ".start"
RUN_DIRECTORY = os.path.dirname(PID_FILE)
START_FAILED = (1, "Failed to start Tamsel Service\n")


@pytest.mark.parametrize("host", [{"small_filesystems": {RUN_DIRECTORY: SIZE_KIB}}], indirect=True)
def test_a_service_whose_start_file_found_no_room_ends_and_no_second_one_starts(host, controller):
    host = SmallFsHost(host.root)
    stopped_service(host, controller)
    service, stopped = run_until_stopped_before(host, [], START_FILE, STARTING_SPEED)
    try:
        room = fill(host, RUN_DIRECTORY, 0)
        host.run(["kill", "-CONT", str(stopped)])
        assert service.wait(timeout=60) == 1
    finally:
        service.kill()
        service.wait(timeout=30)
    assert not host.exists(PID_FILE), "the pid file names a service that ended"
    assert control(host, "-start") == START_FAILED and agent_processes(host) == []
    assert host.run(room).returncode == 0
    assert control(host, "-start")[0] == 0
    wait_for(lambda: host.exists(START_FILE), "the start file")
    assert len(agent_processes(host)) == 1
    assert control(host, "-start") == (0, "Tamsel Service is already running\n")
    assert len(agent_processes(host)) == 1, "a second service was started"
    assert control(host, "-stop")[0] == 0
