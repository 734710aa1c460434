"""A component installer that prints much, installed through the queued road: the agent writes
the installer's output to the console log as it comes and holds only a bounded part of it, so its
peak memory does not grow with the output, and the item is completed whatever the size."""

import os

import pytest

from conftest import BUILD
from test_queued import SPEED, TAMSEL, agent_item, bodies, component, offer, put_component

PEAKRSS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peakrss.py")
CONSOLE_LOG = "/opt/tamsel/tmp/fw-nic_VMw.log"
LAST_LINE = b"flashing fw-nic\n"
MIB = 1024 * 1024
# Above the run that prints nothing: the pipe's reads and the file's writes, not the output.
GROWTH_LIMIT_KIB = 8 * 1024


def sanitized():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return "TAMSEL_SANITIZE:BOOL=ON" in f.read().splitlines()


def deploy_printing(host, controller, task, printed, *options):
    """One firmware-bundle item whose installer prints `printed` bytes, deployed by `tamsel
    -deploy`: the peak resident memory of the run (KiB)."""
    filename = task.lower() + ".zip"
    size = put_component(host, filename, "fw-nic_VMw.zip", "--kind", "firmware", "--prints", str(printed), *options)
    offer(host, controller, {task: agent_item(filename)}, {"C1": component(filename, size=size)})
    result = host.run(["/usr/bin/python3", PEAKRSS, "/tmp/peak", TAMSEL, "-deploy"], speed=SPEED, timeout=600)
    assert result.returncode == 0, result.stdout
    return int(host.read("/tmp/peak"))


@pytest.mark.skipif(sanitized(), reason="the sanitizers hold freed memory back: peaks say nothing there")
def test_an_installer_printing_much_is_logged_whole_and_the_agent_holds_little(host, controller):
    peaks = {}
    for task, printed in [("U0", 0), ("U1", 64 * MIB), ("U2", 1024 * MIB)]:
        peaks[printed] = deploy_printing(host, controller, task, printed)
        assert bodies(host, task)[-1]["State"] == "Complete", (task, bodies(host, task))
        # The log holds what the installer printed, its last line included, as "> LOG 2>&1" puts it.
        path = host.path(CONSOLE_LOG)
        assert os.path.getsize(path) >= printed + len(LAST_LINE)
        with open(path, "rb") as log:
            log.seek(max(0, os.path.getsize(path) - 64 * 1024))
            tail = log.read()
        assert (b"x" * 4095 + b"\n" if printed else b"") + LAST_LINE in tail, tail[-300:]
    growth = {printed: peak - peaks[0] for printed, peak in peaks.items()}
    # Shown with pytest -s.
    print("peak resident memory in KiB by bytes printed:", peaks)
    assert max(growth.values()) < GROWTH_LIMIT_KIB, (peaks, growth)


def test_an_installer_that_reads_its_input_sees_its_end_and_completes(host, controller):
    # Installers run without a time limit: one waiting for input nobody gives would hold the walk for ever.
    deploy_printing(host, controller, "U3", 0, "--reads-input")
    assert bodies(host, "U3")[-1]["State"] == "Complete", bodies(host, "U3")
    assert LAST_LINE in host.read(CONSOLE_LOG, "rb")
