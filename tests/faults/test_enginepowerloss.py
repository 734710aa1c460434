"""Power lost at each step of the engine road: the agent is killed (kill -9) at each request of its
clean run in turn, before it writes each file it writes, or while the engine runs each of its phases,
the host reboots and the agent starts again. That start settles what the killed one left: no request
stays at work with nothing at work on it, the medium is out, what the engine reported is recorded,
and the store and the pages agree."""

import collections
import os
import pathlib

import pytest

import matrix
import simhost
from enginebundle import APPLICABLE, DEPLOYED, SCENARIO, engine_env, one_component_runs
from test_deployfinish import MARKER
from test_engine import sim_log
from test_engineroad import INSTALL_DETAILS, deployment_results
from test_powerloss import file_cases, kill_when, lose_power
from test_service import ROOT_PAGE, SETTINGS_PAGE, stored, wait_for
from test_stage import assert_medium_out, make_staging_host

ENGINE = engine_env()
# What the engine does in a clean run: stages the applicable component, installs it to be activated
# at the next boot, finds nothing left after that boot.
RUNS = one_component_runs(deploy=DEPLOYED)
# Seconds the engine's install takes in the deploy the setup of DEPLOYFINISH interrupts.
INTERRUPTED_INSTALL = 60


def engine_at_work(host):
    return host.run(["pgrep", "-f", "dramlo_bin"]).returncode == 0


def at_work(host):
    return engine_at_work(host) or host.run(["pgrep", "-x", "tamsel"]).returncode == 0


def ran(host, *args):
    return matrix.ran(host, *args, env=ENGINE)


def report_stamp(host):
    """When the engine's install report was last written; None while there is none."""
    path = host.path(INSTALL_DETAILS)
    return os.stat(path).st_mtime_ns if os.path.lexists(path) else None


def deploy_runs(host):
    return [r["run"] for r in sim_log(host)].count("deploy")


def on_bundle(host, controller):
    make_staging_host(host, controller, pathlib.Path(host.root, "bundle"))
    host.write(SCENARIO, RUNS)


def with_history(host, controller):
    """A host that finished a request before: staged, deployed, rebooted and verified, the engine's
    report of that request left on disk; then the console asks for the next one."""
    on_bundle(host, controller)
    for command in ("-stage", "-deploy"):
        ran(host, command)
    simhost.reboot(host.root)
    ran(host, "-verify")
    host.earlier_report = report_stamp(host)
    assert host.earlier_report is not None
    controller.control(op="patch", path=SETTINGS_PAGE, body={"RequestStatus": "Pending"})


def staged(start):
    def setup(host, controller):
        start(host, controller)
        ran(host, "-stage")
    return setup


def staged_and_installing(start):
    def setup(host, controller):
        """A deploy whose agent died while the engine installed; the engine then reported and ended."""
        staged(start)(host, controller)
        host.write(SCENARIO, one_component_runs(deploy=dict(DEPLOYED, duration=INTERRUPTED_INSTALL)))
        installs = deploy_runs(host)
        kill_when(host, ["-deploy"], lambda: deploy_runs(host) > installs, "the engine's install", env=ENGINE)
        wait_for(lambda: report_stamp(host) not in (None, getattr(host, "earlier_report", None))
                 and not engine_at_work(host), "the engine's report")
        host.write(SCENARIO, RUNS)
        assert stored(host, "CTamselSettingsData")["RequestStatus"] == "Installing"
    return setup


def deployed_and_rebooted(start):
    def setup(host, controller):
        staged(start)(host, controller)
        ran(host, "-deploy")
        simhost.reboot(host.root)
    return setup


# Where a row's request starts: on a fresh host, or on one with a finished request behind it.
STARTS = {"": on_bundle, "-history": with_history}
# name -> the command and its setup; and what the next start after the power loss runs.
ROWS = {name + suffix: row for suffix, start in STARTS.items() for name, row in {
    "stage": matrix.Row(["-stage"], start, ENGINE),
    "deploy": matrix.Row(["-deploy"], staged(start), ENGINE),
    "deployreboot": matrix.Row(["-deployreboot"], staged(start), ENGINE),
    "deployfinish": matrix.Row(["-deployfinish"], staged_and_installing(start), ENGINE),
    "verify": matrix.Row(["-verify"], deployed_and_rebooted(start), ENGINE),
}.items()}
NEXT_START = {"stage": ["-status"], "deploy": ["-status"], "deployreboot": ["-verify"],
              "deployfinish": ["-status"], "verify": ["-verify"]}


def next_start(name):
    return NEXT_START[name.split("-")[0]]
WORKING = ("Staging", "Installing", "Activating")
# The verification's own mark of its work, beside the request's.
VERIFYING = "verifying"
# What a request the engine reported on may be once that is recorded, and what its component may show.
REPORTED = ("InstalledPendingReboot", "Activating", "Activated")
INSTALLED = ("SuccessRebootRequired", "Success")

LEARNED = matrix.plan(ROWS, "engineroad")


# The packets that carry Redfish requests, and the event recorder's, sent by its thread at its own pace:
# power is lost at each Redfish request instead, its answer held once the controller has carried it out.
TRANSPORT = (matrix.CMD_BLOB, matrix.CMD_RECORDER)
# A read changes nothing on the controller: the power lost while the agent waits for its answer finds
# the controller as the write before it left it.
READ = "GET"
# Seconds the controller holds an answer: the agent is killed long before.
HOLD = 60


def request_cases(name, learned):
    """One case a request of the clean run: each packet of the channel's own, each Redfish write."""
    for case in matrix.packet_cases(name, learned["requests"]):
        if case.fault == "no_answer" and case.spec["cmd"] not in TRANSPORT:
            yield case
    for index, (method, _) in enumerate(learned["redfish"]):
        if method != READ:
            yield matrix.Case("%s-redfish-%03d-%s" % (name, index, method), name, "redfish",
                              {"name": "redfish", "delay": HOLD, "skip": index})


def phase_cases(name, phases):
    """One case an engine run of the clean run: the power goes while the engine runs it."""
    seen = collections.Counter()
    for index, phase in enumerate(phases):
        yield matrix.Case("%s-engine-%02d-%s" % (name, index, phase), name, "engine",
                          {"phase": phase, "skip": seen[phase]})
        seen[phase] += 1


CASES = [case for name in ROWS for cases in (request_cases(name, LEARNED[name]),
                                             file_cases(name, LEARNED[name]["writes"]),
                                             phase_cases(name, LEARNED[name]["phases"])) for case in cases]


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
@pytest.mark.parametrize("case", CASES, ids=[case.id for case in CASES])
def test_power_lost_on_the_engine_road_then_the_next_start_settles_it(host, controller, case, record_property):
    for key, value in (("command", case.command + " power loss"), ("fault", "kill -9 " + case.fault),
                       ("root", host.root)):
        record_property(key, value)
    matrix.prepare(host, controller, case.command, ROWS)
    lose_power(host, controller, case, ROWS[case.command].argv, ROWS[case.command].env)
    # Only a report of this request counts: one an earlier request left is no outcome of it.
    reported = report_stamp(host) not in (None, getattr(host, "earlier_report", None))

    again = matrix.run(host, *next_start(case.command), env=ENGINE)
    state = controller.page(SETTINGS_PAGE)["RequestStatus"]
    assert stored(host, "CTamselSettingsData")["RequestStatus"] == state
    assert state not in WORKING or at_work(host), "the request was left %s with nothing at work (exit %d):\n%s" % (
        state, again.returncode, again.stdout)
    assert not host.exists(MARKER) or at_work(host), "the recovery file was left with nothing at work"
    assert_medium_out(host, controller)
    if reported:
        assert state in REPORTED and deployment_results(controller).get(APPLICABLE) in INSTALLED, \
            "the engine reported the install, the request is %s: %s" % (state, deployment_results(controller))
    if next_start(case.command) == ["-verify"] and again.returncode == 0:
        assert state == "Activated", "verify succeeded, the request is %s:\n%s" % (state, again.stdout)
    matrix.assert_store_and_pages_agree(host, controller)
    assert controller.refusals() == []
    # Beside an activated request the mark is what a forced activation leaves: it refuses a later
    # verify as a finished verification does, and the next deploy sets it again.
    if controller.page(ROOT_PAGE)["Verify"] == VERIFYING and not at_work(host):
        assert state == "Activated", "the verification was left in progress with nothing at work, the request %s:\n%s" \
            % (state, again.stdout)
