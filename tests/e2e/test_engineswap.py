"""The engine's files that run are the bytes that were checked: a program put in place of the staged
engine's once its bytes have been read is never what runs; and a second command on the engine road
beside one under way changes nothing of it."""

import subprocess

import pytest

import simhost
from conftest import SANITIZER_ENV
from enginebundle import APPLICABLE, DEPLOYED, SCENARIO, engine_env, one_component_runs
from test_deployfinish import MARKER
from swapwatch import CLOSE_NOWRITE, run_with_swap
from test_engine import sim_log
from test_service import SETTINGS_PAGE, TAMSEL, wait_for
from test_stage import STAGING, engine, stage_one_component, staging_host, tamsel  # noqa: F401
from test_setstaging import WRITEFAIL_LIBRARY
from test_verify import SPEED

PROGRAM = "x64/dramlo_bin_x64"
RAN = "/opt/tamsel/tmp/unchecked-engine-ran"
SWAPPED_IN = "/opt/tamsel/tmp/unchecked-engine"
UNCHECKED = "#!/bin/sh\ntouch %s\necho 'Dramlo 8.1.0'\n" % RAN

def test_an_engine_program_swapped_after_its_check_never_runs(staging_host, controller):
    host = staging_host
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    host.write(SWAPPED_IN, UNCHECKED)
    host.run(["chmod", "755", SWAPPED_IN])
    # Once the deploy has read the staged program to the end (its check, or its copy), another is
    # renamed over it.
    program = STAGING + "/" + PROGRAM
    status, out = run_with_swap(host, program, CLOSE_NOWRITE, SWAPPED_IN, program, lambda: tamsel(host, "-deploy"))
    # Whatever start came after the swap ran the checked bytes or nothing.
    assert not host.exists(RAN), out
    assert status == 1 and "Deployment successful" not in out, out
    assert "Signature verification of Dramlo files failed; Deploy Failed" in out, out
    settings = controller.page(SETTINGS_PAGE)
    assert (settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]) == \
        ("InstallFailed", "DramloSecurityVerficationFailed"), settings
    assert not host.exists("/opt/tamsel/private/engine")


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
