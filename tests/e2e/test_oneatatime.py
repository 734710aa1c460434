"""One queue walk and one engine-road command at a time on a host: a second one beside a live one
changes nothing and says which operation which process carries out; the live one ends as it would
alone. An agent that ended but was not reaped owns nothing."""

import collections
import json
import re
import subprocess
import time

import pytest

import simhost
from conftest import SANITIZER_ENV
from enginebundle import DEPLOYED, SCENARIO, engine_env, one_component_runs
from test_deployfinish import MARKER
from test_engine import sim_log
from test_failedreads import two_components
from test_queued import ROOT_PAGE, STAGING, installs, item, message_id, one_component
from test_service import PID_FILE, SETTINGS_PAGE, TAMSEL, wait_for, wait_for_log
from test_setstaging import WRITEFAIL_LIBRARY
from test_stage import BOOT_STAMP, MOUNTS, boot_time, engine, stage_one_component, staging_host  # noqa: F401
from test_verify import SPEED

# A held engine run goes on once this file exists.
RELEASE = "/opt/tamsel/tmp/release-engine"
WALK_LINE = "A queued update is being carried out by Tamsel process %d"
STILL_WORKING = "Tamsel process %d is still working on the request"


def agent(host, *words, env=None):
    """A command of the agent (no words: the service), started; its output is read at its end."""
    return subprocess.Popen(simhost.command(host.root, [TAMSEL] + list(words),
                                            env=dict(SANITIZER_ENV, **engine_env(), **(env or {})), speed=SPEED),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def ended(process):
    return process.returncode if process.poll() is not None else process.wait(timeout=300), \
        process.communicate()[0]


def agent_pids(host):
    return [int(pid) for pid in host.run(["pgrep", "-x", "tamsel"]).stdout.split()]


def end_all(host, *processes):
    for process in processes:
        if process and process.poll() is None:
            process.kill()
            process.wait()
    simhost.reboot(host.root)


# -- two walks ------------------------------------------------------------------------------------------

# The moment of the second walk, for the item under test: the queue, and that item. The first walk is
# held before it unpacks fw1.zip, its first download: U1 is taken then, U2 of two items is not yet.
MOMENTS = {"after the take": (one_component, "U1"), "before the take": (two_components, "U2")}
UNPACKED = STAGING + "/fw1/"


def stop_registered_service(host):
    host.run("kill -TERM $(cat %s)" % PID_FILE)
    wait_for(lambda: agent_pids(host) == [], "the registered service to stop")


def held_walk(host, words, held_at=UNPACKED):
    """A walk of the agent's words started and held before its first write to held_at (its own or a
    child's)."""
    walk = agent(host, *words, env=simhost.stop_before(host.root, WRITEFAIL_LIBRARY, held_at, 1))
    try:
        wait_for(lambda: simhost.stopped(host.root) is not None, "the walk held")
    except AssertionError:
        end_all(host, walk)
        raise
    return walk


# The first walk: an administrator's -deploy, or the service's automatic run in mode autodeploy.
FIRST_WALKS = {"-deploy": ["-deploy"], "the service's autodeploy": ["/svc"]}


def second_walk_beside_held_one(host, controller, queue, under_test, held_at, first="-deploy"):
    """A -deploy started while the first walk is held before its first write to held_at (its own
    or a child's): refused, the queue and the first walk's files left alone; the first then goes on
    to install and report each item once."""
    queue(host, controller)
    # The service the registration started goes: the first walk is the one held.
    stop_registered_service(host)
    service = first != "-deploy"
    if service:
        controller.control(op="patch", path=ROOT_PAGE, body={"Mode": "autodeploy"})
    walk = held_walk(host, FIRST_WALKS[first], held_at)
    second = None
    try:
        [walker] = agent_pids(host)
        held = {task: item(controller, task) for task in ("U1", under_test)}
        staged = host.run(["find", STAGING]).stdout
        second = agent(host, "-deploy")
        code, out = ended(second)
        assert code == 1 and WALK_LINE % walker in out.splitlines(), out
        # Nothing of the queue or of the first walk's staging directory was touched.
        assert {task: item(controller, task) for task in held} == held, out
        assert host.run(["find", STAGING]).stdout == staged, out
        assert host.run(["kill", "-CONT", str(simhost.stopped(host.root))]).returncode == 0
        if not service:
            code, out = ended(walk)
            assert code == 0, out
        else:
            wait_for(lambda: all(item(controller, task)["State"] in ("Complete", "Exception") for task in held),
                     "the service's walk to end", 120)
        for task in held:
            done = item(controller, task)
            assert (done["State"], done["Result"]["MessageId"]) == ("Complete", "Success"), out
        installed = [argv[-1].rsplit("/", 1)[-1] for argv in installs(host)]
        assert len(installed) == len(set(installed)) == len(set(held)), installed
    finally:
        end_all(host, walk, second)


@pytest.mark.parametrize("first", sorted(FIRST_WALKS))
@pytest.mark.parametrize("moment", sorted(MOMENTS))
def test_a_second_walk_leaves_the_queue_to_the_first(host, controller, moment, first):
    queue, under_test = MOMENTS[moment]
    second_walk_beside_held_one(host, controller, queue, under_test, UNPACKED, first)


# -- a second engine-road command beside a live one -------------------------------------------------------

def held_scenario(host, **runs):
    """The one-component scenario whose runs named hold until RELEASE exists."""
    held = json.loads(one_component_runs())
    for name, run in runs.items():
        held.setdefault(name, {"interval": 0}).update(run)
    host.write(SCENARIO, json.dumps(held))


def staged(host):
    status, out = stage_one_component(host, deploy=DEPLOYED)
    assert status == 0, out


def rebooted_after_deploy(host, controller):
    staged(host)
    pending_reboot(host, controller)


def pending_reboot(host, controller):
    """The staged components installed, the host rebooted since."""
    controller.control(op="patch", path=SETTINGS_PAGE, body={"RequestStatus": "InstalledPendingReboot"})
    last_boot = time.strftime(BOOT_STAMP, time.localtime(boot_time(host) - 60))
    controller.control(op="patch", path=ROOT_PAGE, body={"Verify": "autoVerify", "LastBootUptime": last_boot})


def nothing_staged(host, controller):
    pass


# The live command: how the host is made ready, the engine run held, its words, the text naming what it
# carries out, the other command of the third column, and its request's state once it ended alone.
Live = collections.namedtuple("Live", "prepare run words operation other state")
LIVES = {
    "stage": Live(nothing_staged, "stage", "-stage", "A stage", "-deploy", "Staged"),
    "verify": Live(rebooted_after_deploy, "verify", "-verify", "A verification", "-stage", "Activated"),
    "deploy's version check": Live(lambda host, controller: staged(host), "version", "-deploy", "A deploy", "-stage",
                                   "InstalledPendingReboot"),
    "deploy's install": Live(lambda host, controller: staged(host), "deploy", "-deploy", "A deploy", "-stage",
                             "InstalledPendingReboot"),
}
SECONDS = ["-deployfinish", "the same", "the other"]


def held_run_started(host, run, earlier):
    return run in [entry["run"] for entry in sim_log(host)[earlier:]]


def engine_recorded(host):
    marker = read_if_there(host, MARKER)
    return marker is None or json.loads(marker).get("EnginePid", 0) != 0


def read_if_there(host, path):
    return host.read(path) if host.exists(path) else None


@pytest.mark.parametrize("second", SECONDS)
@pytest.mark.parametrize("live", sorted(LIVES))
def test_a_second_command_beside_a_live_one_changes_nothing(staging_host, controller, live, second):
    second_command_beside_live_one(staging_host, controller, live, second)


def second_command_beside_live_one(host, controller, live, second):
    case = LIVES[live]
    case.prepare(host, controller)
    if case.run == "version":
        held_scenario(host, deploy=DEPLOYED)
        scenario = json.loads(host.read(SCENARIO))
        host.write(SCENARIO, json.dumps(dict(scenario, version_hold=RELEASE)))
    else:
        held_scenario(host, **{case.run: dict(DEPLOYED if case.run == "deploy" else {}, hold=RELEASE)})
    earlier = len(sim_log(host))
    first = agent(host, case.words)
    other = None
    try:
        # Held once the engine has started and the agent has recorded it (after the start).
        wait_for(lambda: held_run_started(host, case.run, earlier) and engine_recorded(host)
                 or first.poll() is not None, "the held run")
        assert first.poll() is None, first.communicate()[0]
        [pid] = agent_pids(host)
        before = (controller.page(SETTINGS_PAGE)["RequestStatus"], read_if_there(host, MARKER),
                  read_if_there(host, MOUNTS), sim_log(host))
        words = {"-deployfinish": "-deployfinish", "the same": case.words, "the other": case.other}[second]
        other = agent(host, words)
        code, out = ended(other)
        line = STILL_WORKING % pid if words == "-deployfinish" else "%s is being carried out by Tamsel process %d" % (
            case.operation, pid)
        assert code == 1 and line in out.splitlines(), out
        # Nothing ended, settled, removed or dismounted; no engine run started.
        assert first.poll() is None, out
        assert (controller.page(SETTINGS_PAGE)["RequestStatus"], read_if_there(host, MARKER),
                read_if_there(host, MOUNTS), sim_log(host)) == before, out
        host.write(RELEASE, "")
        code, alone = ended(first)
        assert code == 0 and controller.page(SETTINGS_PAGE)["RequestStatus"] == case.state, alone
    finally:
        end_all(host, first, other)


# -- two verifications at once ---------------------------------------------------------------------------

def test_of_two_verifications_at_once_one_runs_and_the_other_is_refused(staging_host, controller):
    host = staging_host
    staged(host)
    for attempt in range(10):
        host.run(["rm", "-f", RELEASE])
        pending_reboot(host, controller)
        held_scenario(host, verify={"hold": RELEASE})
        runs_before = len(sim_log(host))
        pair = [agent(host, "-verify"), agent(host, "-verify")]
        try:
            # One of them is refused while the other's engine is held.
            wait_for(lambda: any(p.poll() is not None for p in pair) or
                     [run["run"] for run in sim_log(host)[runs_before:]].count("verify") > 1, "a verification ended")
            host.write(RELEASE, "")
            results = sorted(ended(process) for process in pair)
        finally:
            end_all(host, *pair)
        (done, done_out), (refused, refused_out) = results
        assert done == 0 and "Verification successful" in done_out.splitlines(), (attempt, results)
        assert refused == 1 and re.search(r"^A verification is being carried out by Tamsel process \d+$",
                                          refused_out, re.M), (attempt, results)
        assert [run["run"] for run in sim_log(host)[runs_before:]].count("verify") == 1, attempt
        assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "Activated", attempt


# -- an agent ended but not reaped ----------------------------------------------------------------------

def test_a_stage_whose_agent_ended_unreaped_is_settled_by_the_next_start(staging_host, controller):
    host = staging_host
    held_scenario(host, stage={"hold": RELEASE})
    # The agent's parent goes on without ever reaping it.
    parent = subprocess.Popen(simhost.command(host.root, ["sh", "-c", "%s -stage & exec sleep 3600" % TAMSEL],
                                              env=dict(SANITIZER_ENV, **engine_env()), speed=SPEED),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: "stage" in [run["run"] for run in sim_log(host)] and host.exists(MARKER), "the stage's engine")
        [pid] = agent_pids(host)
        assert host.run(["kill", "-9", str(pid)]).returncode == 0
        wait_for(lambda: " Z" in host.run(["ps", "-o", "stat=", "-p", str(pid)]).stdout or
                 host.run(["ps", "-o", "stat=", "-p", str(pid)]).stdout.startswith("Z"), "the agent a zombie")
        result = host.run([TAMSEL, "-status"], speed=SPEED, env=engine_env())
        assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "StageFailed", result.stdout
        assert host.run(["pgrep", "-f", "-inputfileenc"]).stdout == "", result.stdout
        assert not host.exists(MARKER), result.stdout
    finally:
        end_all(host, parent)


# -- the service's on-demand run beside a walk ------------------------------------------------------------

NOT_AUTO = "Mode is not auto mode, exiting"


def walk_view(host, controller, under_test):
    """What a run beside a held walk could undo: its items, the request's page and its staging directory."""
    return ({task: item(controller, task) for task in ("U1", under_test)}, controller.page(SETTINGS_PAGE),
            host.run(["find", STAGING]).stdout)


# The service's run beside the walk: on demand it only reads and leaves, automatic it skips; the
# administrator turns the mode on the controller while the walk is under way.
SERVICE_RUNS = {"ondemand": lambda walker: NOT_AUTO,
                "autodeploy": lambda walker: (WALK_LINE % walker) + "; this automatic run is skipped"}


@pytest.mark.parametrize("mode", sorted(SERVICE_RUNS))
@pytest.mark.parametrize("moment", sorted(MOMENTS))
def test_the_services_run_beside_a_walk_undoes_none_of_it(host, controller, moment, mode):
    queue, under_test = MOMENTS[moment]
    queue(host, controller)
    stop_registered_service(host)
    walk = held_walk(host, ["-deploy"])
    service = None
    try:
        [walker] = agent_pids(host)
        controller.control(op="patch", path=ROOT_PAGE, body={"Mode": mode})
        before = walk_view(host, controller, under_test)
        service = agent(host, "/svc")
        wait_for_log(host, SERVICE_RUNS[mode](walker))
        assert walk_view(host, controller, under_test) == before
        assert host.run(["kill", "-CONT", str(simhost.stopped(host.root))]).returncode == 0
        code, out = ended(walk)
        assert code == 0, out
        assert message_id(controller) == "OstrelQueuedUpdateCompleted", out
        assert len(installs(host)) == len({"U1", under_test}), out
    finally:
        end_all(host, walk, service)


# -- a walk killed while it holds the lock -----------------------------------------------------------------

def test_a_walk_killed_after_its_take_leaves_the_lock_and_its_item_to_the_next_walk(host, controller):
    one_component(host, controller)
    stop_registered_service(host)
    walk = held_walk(host, ["-deploy"])
    try:
        [walker] = agent_pids(host)
        assert host.run(["kill", "-9", str(walker)]).returncode == 0
        walk.wait(timeout=60)
        code, out = ended(agent(host, "-deploy"))
        # The kernel dropped the killed walk's lock; the next walk settles its interrupted take.
        assert "being carried out" not in out, out
        done = item(controller, "U1")
        assert (done["State"], done["Result"]["MessageId"]) == ("Exception", "UpdateFailed"), out
        assert code == 1 and installs(host) == [], out
    finally:
        end_all(host, walk)


LOCK_FILE = "/var/run/tamsel-operation.lock"


def test_a_lock_file_that_cannot_be_opened_stops_the_walk_before_it_reads_anything(host, controller):
    one_component(host, controller)
    stop_registered_service(host)
    host.run(["rm", "-f", LOCK_FILE])
    host.run(["mkdir", LOCK_FILE])
    held = item(controller, "U1")
    code, out = ended(agent(host, "-deploy"))
    assert code == 1 and "The lock file %s could not be opened: Is a directory" % LOCK_FILE in out.splitlines(), out
    assert item(controller, "U1") == held and installs(host) == [], out
