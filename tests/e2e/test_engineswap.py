"""The engine's files that run are the bytes that were checked: a program put in place of the staged
engine's once its bytes have been read is never what runs; and a second command on the engine road
beside one under way changes nothing of it."""

import json
import subprocess

import pytest

import simhost
from conftest import SANITIZER_ENV
from enginebundle import APPLICABLE, DEPLOYED, SCENARIO, engine_env, one_component_runs
from test_deployfinish import MARKER
from swapwatch import run_with_swap
from test_engine import sim_log
from test_engineroad import kill_agent_when, request
from test_service import SETTINGS_PAGE, TAMSEL, stored, wait_for
from test_stage import INVENTORY_PAGE, STAGING, engine, stage_one_component, staging_host, tamsel  # noqa: F401
from test_setstaging import WRITEFAIL_LIBRARY
from test_verify import SPEED

PROGRAM = "x64/dramlo_bin_x64"
RAN = "/opt/tamsel/tmp/unchecked-engine-ran"
SWAPPED_IN = "/opt/tamsel/tmp/unchecked-engine"
UNCHECKED = "#!/bin/sh\ntouch %s\necho 'Dramlo 8.1.0'\n" % RAN
# The agent's own copy of the engine, which it checks and runs.
RUN_DIRECTORY = "/opt/tamsel/private/engine"

def test_an_engine_program_swapped_after_its_check_never_runs(staging_host, controller):
    host = staging_host
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    host.write(SWAPPED_IN, UNCHECKED)
    host.run(["chmod", "755", SWAPPED_IN])
    # Once the deploy has opened the staged program to copy it (the copy it checks and runs), another
    # is renamed over the staged one.
    program = STAGING + "/" + PROGRAM
    status, out = run_with_swap(host, lambda env: agent(host, "-deploy", env=env), RUN_DIRECTORY + "/" + PROGRAM,
                                SWAPPED_IN, program)
    # Whatever start came after the swap ran the checked bytes or nothing.
    assert not host.exists(RAN), out
    assert status == 1 and "Deployment successful" not in out, out
    assert "Signature verification of Dramlo files failed; Deploy Failed" in out, out
    settings = controller.page(SETTINGS_PAGE)
    assert (settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]) == \
        ("InstallFailed", "DramloSecurityVerficationFailed"), settings
    assert not host.exists(RUN_DIRECTORY)


def agent(host, *words, env=None):
    return subprocess.Popen(simhost.command(host.root, [TAMSEL] + list(words),
                                            env=dict(SANITIZER_ENV, **engine_env(), **(env or {})), speed=SPEED),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def end_all(host, *processes):
    for process in processes:
        if process:
            process.kill()
            process.wait()
    simhost.reboot(host.root)


def held(host, word, path, number):
    """The agent's command of what the host staged, stopped before its first write to the number-th
    file whose path begins with path; the command and its pid."""
    command = agent(host, word, env=simhost.stop_before(host.root, WRITEFAIL_LIBRARY, path, number))
    wait_for(lambda: simhost.stopped(host.root) is not None, "the command held")
    return command, str(simhost.stopped(host.root))


def engine_runs(host):
    return [run["run"] for run in sim_log(host)]


# The first command held past its checks, as it begins to write its recovery file: the second, the
# scenario's runs of its own, the line that refuses it, and the first's request once it went on.
BESIDE_HELD = {
    "deploy, then stage": ("-deploy", "-stage", dict(deploy=DEPLOYED, stage={"hang": True}), "A deploy",
                           "InstalledPendingReboot"),
    "stage, then deploy": ("-stage", "-deploy", dict(deploy=dict(DEPLOYED, hang=True)), "A stage", "Staged"),
}


@pytest.mark.parametrize("case", sorted(BESIDE_HELD))
def test_a_command_beside_one_held_past_its_checks_is_refused_and_the_first_goes_on(staging_host, controller, case):
    first_words, second_words, runs, operation, state = BESIDE_HELD[case]
    host = staging_host
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    host.write(SCENARIO, one_component_runs(**runs))
    earlier = engine_runs(host)
    second = None
    first, pid = held(host, first_words, MARKER, 1)
    try:
        second = agent(host, second_words)
        refused = second.communicate(timeout=120)[0]
        assert second.returncode == 1, refused
        assert "%s is being carried out by Tamsel process %s" % (operation, pid) in refused.splitlines(), refused
        # The second ran no engine and left the staged files and the request as they were.
        assert engine_runs(host) == earlier, refused
        assert host.exists(STAGING + "/" + APPLICABLE) and host.exists(STAGING + "/" + PROGRAM), refused
        assert host.run(["kill", "-CONT", pid]).returncode == 0
        out = first.communicate(timeout=120)[0]
        assert first.returncode == 0 and controller.page(SETTINGS_PAGE)["RequestStatus"] == state, out
        assert not host.exists(MARKER), out
    finally:
        end_all(host, first, second)


def test_a_stage_whose_recovery_file_cannot_be_written_clears_nothing(staging_host, controller):
    host = staging_host
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    stage = agent(host, "-stage", env=simhost.full_at(host.root, WRITEFAIL_LIBRARY, "/usr/local/tamsel", 1))
    out = stage.communicate(timeout=120)[0]
    assert stage.returncode != 0 and "Could not write the recovery file. Staging failed" in out, out
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "Staged", out
    assert host.exists(STAGING + "/" + APPLICABLE) and host.exists(STAGING + "/" + PROGRAM), out
    assert not host.exists(MARKER) and engine_runs(host).count("stage") == 1, out


PRIVATE = "/opt/tamsel/private"


def private_full(host):
    return simhost.full_at(host.root, WRITEFAIL_LIBRARY, PRIVATE, 1)


def private_not_a_directory(host):
    host.run(["rm", "-rf", PRIVATE])
    host.write(PRIVATE, "not a directory")


def private_link(host):
    host.run(["rm", "-rf", PRIVATE])
    host.run(["mkdir", "-m", "700", "/opt/tamsel/elsewhere"])
    host.run(["ln", "-s", "/opt/tamsel/elsewhere", PRIVATE])


def private_open(host):
    host.run(["mkdir", "-p", PRIVATE])
    host.run(["chmod", "755", PRIVATE])


def private_foreign(host):
    host.run(["mkdir", "-m", "700", "-p", PRIVATE])
    assert host.run(["chown", "65534", PRIVATE]).returncode == 0


# How the private directory fails the engine's copy, and what the copy then says of it.
PRIVATE_FAULTS = {
    "full": (private_full, "No space left on device"),
    "not-a-directory": (private_not_a_directory, PRIVATE + " is not a directory"),
    "link": (private_link, PRIVATE + " is a link"),
    "mode-0755": (private_open, PRIVATE + " is not root's 0700 directory"),
    "other-owner": (private_foreign, PRIVATE + " is not root's 0700 directory"),
}


@pytest.mark.parametrize("command, state, ending", [("-stage", "StageFailed", "Staging Failed"),
                                                    ("-deploy", "InstallFailed", "Deploy Failed")])
@pytest.mark.parametrize("fault", PRIVATE_FAULTS)
def test_a_failed_private_copy_of_the_engine_says_so_and_clears_nothing(staging_host, controller, fault, command,
                                                                        state, ending):
    host = staging_host
    if command == "-deploy":
        assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    else:
        host.write(SCENARIO, one_component_runs(deploy=DEPLOYED))
    make, reason = PRIVATE_FAULTS[fault]
    run = agent(host, command, env=make(host))
    out = run.communicate(timeout=300)[0]
    said = [line for line in out.splitlines() if line.startswith("Could not copy the Dramlo files into %s/engine: "
                                                                   % PRIVATE)]
    assert run.returncode == 1 and len(said) == 1, out
    assert reason in said[0] and said[0].endswith("; " + ending), out
    assert "Signature verification" not in out, out
    assert request(controller) == (state, "FileCopyError")
    assert host.exists(STAGING + "/" + PROGRAM), out
    assert host.exists(STAGING + "/" + APPLICABLE) == (command == "-deploy"), out
    # No engine ran from the failed copy: the one stage is the one before the deploy.
    runs = engine_runs(host)
    assert runs.count("stage") == (command == "-deploy") and "deploy" not in runs, out


def hold_inventory_clear(controller):
    """The stage's clearing of the inventory: carried out, its answer held."""
    controller.control(op="fault", name="redfish", path=INVENTORY_PAGE, method="PUT", delay=60)
    return "PUT", INVENTORY_PAGE, None


def hold_staging_unpublished(controller):
    """The stage's "Staging", its first patch of the settings: not carried out, its answer held (the
    staging directory emptied before it)."""
    controller.control(op="fault", name="redfish", path=SETTINGS_PAGE, method="PATCH", status=503, delay=60)
    return "PATCH", SETTINGS_PAGE, {"RequestStatus": "Staging"}


def hold_staging_published(controller):
    """Inside the publish: the controller has "Staging", the agent not yet its answer."""
    controller.control(op="fault", name="redfish", path=SETTINGS_PAGE, method="PATCH", delay=60)
    return "PATCH", SETTINGS_PAGE, {"RequestStatus": "Staging"}


def hold_inventory_after_staged(controller):
    """Past the stage's outcome: its inventory after "Staged", carried out, its answer held."""
    controller.control(op="fault", name="redfish", path=INVENTORY_PAGE, method="PUT", delay=60, skip=1)
    return "PUT", INVENTORY_PAGE, None


def held_request(host, earlier):
    held = [entry for entry in host.redfish_log()[earlier:] if entry.get("delay")]
    return held[0] if held else None


@pytest.mark.parametrize("hold", [hold_inventory_clear, hold_staging_unpublished, hold_staging_published,
                                  hold_inventory_after_staged],
                         ids=["inventory-emptied", "staging-emptied", "inside-the-publish", "after-staged"])
@pytest.mark.parametrize("power_loss", [False, True], ids=["kill", "power-loss"])
def test_a_restage_cut_before_it_stages_leaves_no_staged_request_without_its_files(staging_host, controller, hold,
                                                                                   power_loss):
    host = staging_host
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    earlier = len(host.redfish_log())
    method, path, body = hold(controller)
    held = lambda: held_request(host, earlier) is not None  # noqa: E731
    if power_loss:
        run = agent(host, "-stage")
        try:
            wait_for(held, "the held request")
            simhost.reboot(host.root)
        finally:
            run.kill()
            run.wait()
    else:
        kill_agent_when(host, "-stage", held, "the held request")
    entry = held_request(host, earlier)
    assert (entry["method"], entry["path"].lower()) == (method, path.lower())
    assert body is None or json.loads(entry["body"]) == body, entry
    controller.control(op="clear_faults")

    status, out = tamsel(host, "-status")
    assert status == 0 and "Nothing to finish" not in out, out
    state = request(controller)
    files = [name for name in (PROGRAM, APPLICABLE) if host.exists(STAGING + "/" + name)]
    inventory = [c["ComponentFileName"] for c in controller.page(INVENTORY_PAGE).get("ComponentInventory", [])]
    assert state[0] != "Staged" or (files, inventory) == ([PROGRAM, APPLICABLE], [APPLICABLE]), \
        "Staged with files %s and inventory %s:\n%s" % (files, inventory, out)
    assert state in (("Staged", "Success"), ("StageFailed", "RecoveryStageFailed")), out
    assert stored(host, "CTamselSettingsData")["RequestStatus"] == state[0]
    assert not host.exists(MARKER)


# The stage's settings patches refused or dropped through every retry, its "Staging" the first of
# them: the stage has cleared what was staged by then.
UNPUBLISHED = {
    "refused": dict(name="redfish", path=SETTINGS_PAGE, method="PATCH", status=503, count=0),
    "dropped": dict(name="redfish_drop", path=SETTINGS_PAGE, method="PATCH", count=0),
}


def staged_files(host, controller):
    files = [name for name in (PROGRAM, APPLICABLE) if host.exists(STAGING + "/" + name)]
    inventory = [c["ComponentFileName"] for c in controller.page(INVENTORY_PAGE).get("ComponentInventory", [])]
    return files, inventory


@pytest.mark.parametrize("fault", UNPUBLISHED)
def test_a_stage_whose_staging_is_never_published_leaves_no_staged_request_without_its_files(staging_host,
                                                                                           controller, fault):
    host = staging_host
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    controller.control(op="fault", **UNPUBLISHED[fault])
    out = tamsel(host, "-stage")[1]
    local = stored(host, "CTamselSettingsData")["RequestStatus"]
    assert local != "Staged" or staged_files(host, controller)[0] == [PROGRAM, APPLICABLE], out
    controller.control(op="clear_faults")

    # Once the controller answers again it hears what the host holds.
    out = tamsel(host, "-status")[1]
    state = request(controller)
    assert state[0] == stored(host, "CTamselSettingsData")["RequestStatus"], out
    assert state[0] != "Staged" or staged_files(host, controller) == ([PROGRAM, APPLICABLE], [APPLICABLE]), out
    assert not host.exists(MARKER)
