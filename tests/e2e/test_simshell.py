"""The administrator's shell on a fresh simulated host, and offer-bundle inside it."""

import os
import re
import subprocess

import pytest

import simhost
from conftest import AGENT, BUILD, SANITIZER_ENV
from enginebundle import BASELINE_URI, SCENARIO, SIM_LOG

PRIVATE_KEYS = os.path.join(BUILD, "keystore", "private")
HOST_TOOL = os.path.join(simhost.REPO, "sim", "host")
FAST = "faketime -f '+0 x20' "
# The shell's commands get the sanitizer settings every agent run of the tests gets.
SANITIZER_EXPORTS = "".join("export %s='%s'\n" % setting for setting in SANITIZER_ENV.items())


def shell(script, *options):
    """Feeds script to a fresh host's shell; the host root it left, whether it is kept or not."""
    done = subprocess.run([HOST_TOOL, "shell-fresh", "--agent", AGENT] + list(options), input=SANITIZER_EXPORTS + script,
                          capture_output=True, text=True, timeout=180)
    left = re.search(r"^host root (?:kept: )?(\S+) ", done.stderr, re.M)
    assert left, done.stderr
    return done, left.group(1)


def test_shell_has_the_agent_outlives_a_reboot_and_a_failed_last_command():
    script = ("type -P tamsel\n"
              "/usr/bin/python3 %s/sim/hostreboot.py\n"
              "echo boot $(sed -n 's/^ \"boot_count\": \\([0-9]*\\),$/\\1/p' /run/simhost/host.json)\n"
              "false\n" % simhost.REPO)
    done, root = shell(script, "--keep")
    try:
        assert done.returncode == 0, done.stderr
        assert done.stdout.splitlines() == ["/opt/tamsel/bin/tamsel", "boot 2"], done.stderr
        assert "The host has rebooted; a new shell on it." in done.stderr
        assert "host root kept: %s (sim/host remove %s deletes it)" % (root, root) in done.stderr
        assert os.path.isdir(root) and not os.path.exists(os.path.join(root, "sim", "state.json"))
    finally:
        simhost.remove(root)


def test_leaving_the_shell_removes_its_host():
    done, root = shell("exit 3\n")
    assert done.returncode == 0 and "host root %s removed" % root in done.stderr
    assert not os.path.exists(root)


@pytest.mark.parametrize("options, before, error", [
    ([], "", "no keystore at /run/simhost/keystore"),
    (["--keystore", PRIVATE_KEYS], "", "the simulated controller does not answer"),
    (["--keystore", PRIVATE_KEYS, "--controller"], "touch /var/bundles\n", "the medium could not be made"),
])
def test_offer_bundle_says_why_it_could_not_offer(options, before, error):
    done, _ = shell(before + "offer-bundle\necho status $?\n", *options)
    assert done.stdout.splitlines()[-1] == "status 1"
    assert "offer-bundle: " + error in done.stderr and "is offered" not in done.stdout


def test_engine_road_runs_nothing_without_a_controller():
    done, _ = shell("engine-road tamsel -version\necho status $?\n")
    assert done.stdout.splitlines() == ["status 1"], done.stdout
    assert "engine-road: the simulated controller does not answer" in done.stderr


def test_an_offered_bundle_is_staged_on_the_engine_road():
    staging = "/opt/tamsel/tmp/stagingdirectory"
    script = "".join(FAST + "tamsel %s > /dev/null\n" % words for words in (
        "-set mode=ondemand", "-set baselineuri=http://127.0.0.1/var/bundles/bundle.iso",
        "-set stagingdirectory=" + staging))
    done, _ = shell(script + "offer-bundle\nengine-road " + FAST + "tamsel -stage\n", "--keystore", PRIVATE_KEYS,
                    "--controller")
    assert "A bundle medium is offered at http://127.0.0.1/var/bundles/bundle.iso;" in done.stdout, done.stderr
    assert "Staged 1 components to [%s]" % staging in done.stdout.splitlines(), done.stdout


# A stage that fails, and one cut off while its engine runs: the agent and its faketime are
# killed, and the next command settles the stage as failed.
FAILED_STAGE = ("'{\"stage\": {\"exit\": 3, \"interval\": 0}}'",
                "engine-road " + FAST + "tamsel -stage > /dev/null; echo stage $?\n", "stage 1")
INTERRUPTED_STAGE = ("'{\"stage\": {\"hang\": true, \"interval\": 0}}'",
                     "engine-road " + FAST + "tamsel -stage > /dev/null &\n"
                     "until grep -qs '\"stage\"' %s; do sleep 0.1; done\n"
                     "kill -9 $(pgrep -x tamsel) $(pgrep -x faketime)\n"
                     "wait $!; echo stage $?\n" % SIM_LOG, "stage 137")


@pytest.mark.parametrize("scenario, stage, stopped", [FAILED_STAGE, INTERRUPTED_STAGE], ids=["failed", "interrupted"])
def test_a_stage_stopped_on_the_engine_road_says_how_to_retry_and_the_retry_stages(scenario, stage, stopped):
    staging = "/opt/tamsel/tmp/stagingdirectory"
    set_baseline = FAST + "tamsel -set baselineuri=%s; echo set $?\n" % BASELINE_URI
    script = (FAST + "tamsel -set mode=ondemand > /dev/null\n" + set_baseline
              + FAST + "tamsel -set stagingdirectory=%s > /dev/null\n" % staging
              + "offer-bundle > /dev/null\n"
              + "echo %s > %s\n" % (scenario, SCENARIO) + stage
              + FAST + "tamsel -status\n"
              + "offer-bundle > /dev/null\n" + set_baseline
              + "engine-road " + FAST + "tamsel -stage; echo stage $?\n")
    done, _ = shell(script, "--keystore", PRIVATE_KEYS, "--controller")
    lines = done.stdout.splitlines()
    assert [line for line in lines if re.match(r"(set|stage) \d+$", line)] == ["set 0", stopped, "set 0", "stage 0"], \
        done.stdout
    action = next(line for line in lines if line.startswith("User Action Needed"))
    assert "To retry, set the baseline URI again (tamsel -set baselineuri=<URI>)" in action, done.stdout
    assert any(line.startswith("Task Status") and line.rstrip().endswith("Deploy:StageFailed") for line in lines)
    assert lines[-2:] == ["Staged 1 components to [%s]" % staging, "stage 0"], done.stdout
