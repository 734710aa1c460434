"""Two commands that write, run at the same time: the second started together with the first or a
little after it; the first may be the service, stopped once its first automatic cycle is done.
Whatever the interleaving, both end, a change reported done holds in the store and on the pages
alike, a failure says so, the store stays whole, and at most one service runs."""

import collections
import subprocess
import time

import pytest

import matrix
import simhost
from conftest import SANITIZER_ENV
from test_queued import installs, one_component
from test_service import PID_FILE, stored, wait_for_log

IMPORT_POLLING = 30
# Wall seconds between the two starts: together, inside the first's start-up, its login, its writes.
DELAYS = (0, 0.05, 0.2, 0.6, 1.5)

# A value the commands change, where the store keeps it and where the pages show it.
Value = collections.namedtuple("Value", "record page key")
POLLING = Value("CTamselData", matrix.ROOT_PAGE, ("PollingIntervalInMinutes",))
RETRIES = Value("CTamselSettingsData", matrix.SETTINGS_PAGE, ("StageRetryCount",))
REBOOT_DELAY = Value("CTamselSettingsData", matrix.SETTINGS_PAGE, ("RebootOptions", "DelaySeconds"))
SERVICE_STATE = Value("CTamselData", matrix.ROOT_PAGE, ("ServiceState",))
# The record that closes each of the service's automatic cycles, whatever the interval it names.
CYCLE_DONE = "PollingIntervalInMinutes="

# One command of a pair: its arguments, the values it sets when it reports success, and what brings
# it to an end if it does not end by itself.
Command = collections.namedtuple("Command", "argv sets stop", defaults=(None,))


def settings_file(host, controller):
    """An exported settings file that sets the polling interval to IMPORT_POLLING."""
    matrix.ran(host, "-set", "pollingintervalinminutes=%d" % IMPORT_POLLING)
    matrix.ran(host, "-exportconfig", matrix.IMPORTED)
    matrix.ran(host, "-set", "pollingintervalinminutes=5")


def with_service(host, controller):
    # The daemon script the common start removed: START and STOP drive the service through it.
    host.write("/opt/tamsel/bin/tamseld.sh", "")


def automatic(host, controller):
    controller.control(op="patch", path=matrix.ROOT_PAGE, body={"Mode": "autostage"})


def after_first_cycle(host, controller):
    """Once its first cycle is done, and the command beside it has ended, the service's state holds
    and the store agrees with the pages; then the service is stopped as the host's init stops it."""
    wait_for_log(host, CYCLE_DONE)
    assert shown(host, controller, SERVICE_STATE) == ("Running", "Running")
    matrix.assert_store_and_pages_agree(host, controller)
    assert host.run("kill -TERM $(cat %s)" % PID_FILE).returncode == 0


# What must hold after the pair beyond the common checks: how many services run, how often the
# queued component was installed, given the exit statuses.
def one_service_if_started(host, codes):
    running = len(services(host))
    assert running == (1 if 0 in codes else running), "a start reported done, but %d services run" % running


def installed_once_at_most(host, codes):
    assert len(installs(host)) <= 1, "the component was installed %d times" % len(installs(host))


Pair = collections.namedtuple("Pair", "first second setup holds")
PAIRS = {
    "set/set": Pair(Command(["-set", "stageretrycount=3"], {RETRIES: 3}),
                    Command(["-set", "rebootdelay=77"], {REBOOT_DELAY: 77}), None, None),
    "set/set one value": Pair(Command(["-set", "pollingintervalinminutes=9"], {POLLING: 9}),
                              Command(["-set", "pollingintervalinminutes=11"], {POLLING: 11}), None, None),
    "set/importconfig": Pair(Command(["-set", "pollingintervalinminutes=9"], {POLLING: 9}),
                             Command(["-importconfig", matrix.IMPORTED], {POLLING: IMPORT_POLLING}), settings_file, None),
    "service cycle/set": Pair(Command([], {SERVICE_STATE: "Stopped"}, after_first_cycle),
                              Command(["-set", "pollingintervalinminutes=9"], {POLLING: 9}), automatic, None),
    "start/stop": Pair(Command(["-start"], {}), Command(["-stop"], {}), with_service, None),
    "start/start": Pair(Command(["-start"], {}), Command(["-start"], {}), with_service,
                        one_service_if_started),
    "stage/deploy": Pair(Command(["-stage"], {}), Command(["-deploy"], {}), one_component, installed_once_at_most),
}
CASES = [(name, delay) for name in PAIRS for delay in DELAYS]


def shown(host, controller, value):
    """The value as the store keeps it and as the page shows it."""
    views = [stored(host, value.record), controller.page(value.page)]
    for key in value.key:
        views = [view.get(key) if isinstance(view, dict) else None for view in views]
    return tuple(views)


def services(host):
    return host.run(["pgrep", "-x", "tamsel"]).stdout.split()


def ended(process):
    """The exit status and output of a command of the pair."""
    try:
        output = process.communicate(timeout=matrix.RUN_TIMEOUT)[0]
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        pytest.fail("a command of the pair did not end")
    return process.returncode, output


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
@pytest.mark.parametrize("pair, delay", CASES, ids=["%s-%gs" % (name.replace(" ", "-"), delay)
                                                    for name, delay in CASES])
def test_two_commands_at_once(host, controller, pair, delay, record_property):
    for key, value in (("command", pair), ("fault", "second command"), ("root", host.root)):
        record_property(key, value)
    commands = PAIRS[pair][:2]
    matrix.prepare(host, controller, "status")
    if PAIRS[pair].setup:
        PAIRS[pair].setup(host, controller)
    before = matrix.snapshot(host, controller)
    started = []
    for number, command in enumerate(commands):
        if number:
            time.sleep(delay)     # the spread between the starts is the case itself
        started.append(subprocess.Popen(
            simhost.command(host.root, [matrix.TAMSEL] + command.argv, env=SANITIZER_ENV, speed=matrix.SPEED),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))
    # A command that does not end by itself is brought to its end once the other has ended.
    results = [None] * len(commands)
    for number in sorted(range(len(commands)), key=lambda number: commands[number].stop is not None):
        if commands[number].stop:
            commands[number].stop(host, controller)
        results[number] = ended(started[number])

    for (code, output), command in zip(results, commands):
        assert code in (0, 1), (command.argv, code, output)
        assert code == 0 or output.strip(), "%s failed (exit %d) without a message" % (command.argv, code)
        assert matrix.PASSWORD not in output, "the password was shown"
    # A value set by both holds one of the values reported set; one set by one command alone, its value.
    done = collections.defaultdict(set)
    for (code, _), command in zip(results, commands):
        for value, wanted in command.sets.items():
            if code == 0:
                done[value].add(wanted)
    for value, wanted in done.items():
        kept, page = shown(host, controller, value)
        assert kept == page and kept in wanted, "%s: stored %r, shown %r, reported set %s; outputs %s" % (
            "/".join(value.key), kept, page, sorted(wanted), results)
    assert len(services(host)) <= 1, "more than one service runs: %s" % services(host)
    if PAIRS[pair].holds:
        PAIRS[pair].holds(host, [code for code, _ in results])
    after = matrix.snapshot(host, controller)
    for key in matrix.CREDENTIALS:
        assert after.get(key) == before.get(key), "credential %s lost" % key
    assert matrix.files_holding(host.root, matrix.PASSWORD) == [], "the password was written in the clear"
