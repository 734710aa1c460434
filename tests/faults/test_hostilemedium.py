"""STAGE and DEPLOY from a hostile medium or with a hostile engine, each case on a fresh host. The
command ends, exits 0 only when what it reported holds, keeps its store and pages whole and
agreeing and its credentials, and shows no secret; nothing outside the staging directory is written
or followed, no hostile file runs, and the request is not left in a working state."""

import collections
import hashlib
import os
import re
import subprocess

import pytest

import matrix
from enginebundle import APPLICABLE, DEPLOYED, SCENARIO, engine_env, one_component_runs
from hostilemedium import (ELSEWHERE, HOSTILE_RUNS, KEY, MEDIUM, PACKAGES, SECRET_RECORD, STAGING, STORE,
                           SWAPPED_RAN, component_link, conf_link, engine_folder_link, hostile_runs, install_set,
                           needs_install, offline_env, swap_program, tamper, whole_set_conf_link)
from test_deployfinish import MARKER
from test_medium import offline_host  # noqa: F401
from test_service import stored
from test_stage import assert_medium_out, engine, staging_host  # noqa: F401
from test_verify import SPEED

WORKING = ("Staging", "Installing", "Activating")
# The line each command's success reports.
REPORTED = {"stage": re.compile(r"Staged \d+ components to \[%s\]" % re.escape(STAGING)),
            "deploy": re.compile("Deployment successful")}
# What a link on the medium may point at, and the medium itself: the agent writes to none of them.
OUTSIDE = (STORE, ELSEWHERE, MEDIUM)


def on_medium(prepare):
    def make(host, controller, command):
        host.write(SCENARIO, one_component_runs(deploy=DEPLOYED))
        prepare(host, controller)
    return make


def run(host, command, env):
    try:
        return host.run([matrix.TAMSEL, "-" + command], speed=SPEED, env=env, timeout=matrix.RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        pytest.fail("-%s did not end in %d s" % (command, matrix.RUN_TIMEOUT))


def staged_first(host):
    result = run(host, "stage", IMAGE.env)
    assert result.returncode == 0, result.stdout


def engine_run(hostile):
    """The engine's run of the command is hostile; a deploy's follows a verified stage."""
    def make(host, controller, command):
        host.write(SCENARIO, hostile_runs(command, hostile))
        if command == "deploy":
            staged_first(host)
    return make


def swapped_after_stage(host, controller, command):
    host.write(SCENARIO, one_component_runs(deploy=DEPLOYED))
    staged_first(host)
    swap_program(STAGING)(host)


# The offline road stages from the boot medium, a tree that can hold links, and its deploy activates
# at once; the engine's runs are those of a bundle image in the virtual drive. What each command's
# success leaves as the request's state.
Road = collections.namedtuple("Road", "fixture env succeeded")
OFFLINE = Road("offline_host", offline_env(), {"stage": "Staged", "deploy": "Activated"})
IMAGE = Road("staging_host", engine_env(), {"stage": "Staged", "deploy": "InstalledPendingReboot"})

Hostile = collections.namedtuple("Hostile", "fault road make commands")
BOTH = ("stage", "deploy")
HOSTILE = {
    "_conf link": Hostile("hostile medium", OFFLINE, on_medium(conf_link), BOTH),
    "whole-set _conf link": Hostile("hostile medium", OFFLINE, on_medium(whole_set_conf_link), BOTH),
    "engine folder link": Hostile("hostile medium", OFFLINE, on_medium(engine_folder_link), BOTH),
    "component link": Hostile("hostile medium", OFFLINE, on_medium(component_link), BOTH),
    "tampered REST tool": Hostile("hostile medium", OFFLINE, on_medium(tamper("x64/rest/ostrelrest")), BOTH),
    "tampered driver file": Hostile("hostile medium", OFFLINE, on_medium(tamper("x64/veskdriver/vesk.v00")), BOTH),
    "swapped program": Hostile("hostile medium", OFFLINE, on_medium(swap_program(PACKAGES)), BOTH),
    "missing file": Hostile("hostile medium", OFFLINE, on_medium(needs_install("missing.KVEX")), BOTH),
    "refused name": Hostile("hostile medium", OFFLINE, on_medium(needs_install("../" + APPLICABLE)), BOTH),
    "only refused names": Hostile("hostile medium", OFFLINE,
                                  on_medium(install_set(["../" + APPLICABLE, "*.KVEX"])), BOTH),
    "empty install set": Hostile("hostile medium", OFFLINE, on_medium(install_set([])), BOTH),
    "program swapped after the stage": Hostile("hostile engine", IMAGE, swapped_after_stage, ("deploy",)),
}
HOSTILE.update({name: Hostile("hostile engine", IMAGE, engine_run(hostile_run), BOTH)
                for name, hostile_run in HOSTILE_RUNS.items()})
CASES = [(command, name) for name, hostile in HOSTILE.items() for command in hostile.commands]


def digest(host, directory):
    """Each entry below the directory, links not followed: its kind and content."""
    seen = {}
    top = host.path(directory)
    for where, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(where, name)
            relative = os.path.relpath(path, top)
            if os.path.islink(path):
                seen[relative] = "link " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    seen[relative] = hashlib.sha256(f.read()).hexdigest()
            else:
                seen[relative] = "directory"
    return seen


def outside(host):
    return {directory: digest(host, directory) for directory in OUTSIDE}


def request_state(host, controller):
    """The request's state as the store keeps it and the page shows it."""
    return stored(host, "CTamselSettingsData")["RequestStatus"], controller.page(matrix.SETTINGS_PAGE)[
        "RequestStatus"]


def check(host, controller, command, road, result, before, outside_before):
    output = result.stdout + result.stderr
    assert result.returncode in (0, 1), "exit %d: %s" % (result.returncode, output)
    assert result.returncode == 0 or result.stdout.strip(), "a failure without a message"
    kept, shown = request_state(host, controller)
    assert kept == shown, "the store keeps the request %s, the page shows %s" % (kept, shown)
    assert kept not in WORKING, "the request was left %s" % kept
    assert controller.page(matrix.ROOT_PAGE)["UlvaanDramloPID"] == 0
    assert not host.exists(MARKER), "the recovery file was left"
    assert (result.returncode == 0) == (kept == road.succeeded[command]), "exit %d with the request %s: %s" % (
        result.returncode, kept, result.stdout)
    if result.returncode == 0:
        assert REPORTED[command].search(result.stdout), result.stdout
    if road is IMAGE:
        assert_medium_out(host, controller)
    # Nothing followed out of the medium, nothing written through a link.
    staged = digest(host, STAGING) if host.exists(STAGING) else {}
    assert not [name for name, kind in staged.items() if kind.startswith("link ")], staged
    assert not [name for name in staged if os.path.basename(name) == SECRET_RECORD or name.endswith("_conf")], staged
    assert outside(host) == outside_before, "a file outside the staging directory was written"
    assert not host.exists(SWAPPED_RAN), "a swapped program ran"
    # The store whole and agreeing with the pages, the credentials kept, no secret shown or stored.
    after = matrix.assert_store_and_pages_agree(host, controller)
    for key in matrix.CREDENTIALS:
        assert after.get(key) == before.get(key), "credential %s lost" % key
    assert matrix.PASSWORD not in output, "the password was shown"
    for where, text in (("console", output), ("log", host.agent_logs("tamsel*.log"))):
        assert not KEY.search(text), "the engine's key in the %s" % where


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
@pytest.mark.parametrize("command, name", CASES, ids=["%s-%s" % (command, name.replace(" ", "-"))
                                                       for command, name in CASES])
def test_a_hostile_medium_or_engine(request, host, controller, command, name, record_property):
    hostile = HOSTILE[name]
    for key, value in (("command", command), ("fault", hostile.fault), ("root", host.root)):
        record_property(key, value)
    matrix.prepare(host, controller, "status")
    request.getfixturevalue(hostile.road.fixture)
    hostile.make(host, controller, command)
    before, outside_before = matrix.snapshot(host, controller), outside(host)
    result = run(host, command, hostile.road.env)
    check(host, controller, command, hostile.road, result, before, outside_before)
