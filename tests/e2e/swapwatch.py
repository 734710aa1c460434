"""A file put in place of another while a process inside a simulated host is held before a chosen
write: the race of a file swapped between its check and its use, won every time."""

import os

import simhost
from test_service import wait_for
from test_setstaging import WRITEFAIL_LIBRARY


def run_with_swap(host, start, path, replacement, target):
    """The exit status and output of start(env)'s process, held before its first write to a path that
    begins with path while the replacement is renamed over the target, then let go."""
    process = start(simhost.stop_before(host.root, WRITEFAIL_LIBRARY, path, 1))
    try:
        wait_for(lambda: simhost.stopped(host.root) is not None, "the command held")
        os.rename(host.path(replacement), host.path(target))
        assert host.run(["kill", "-CONT", str(simhost.stopped(host.root))]).returncode == 0
        out = process.communicate(timeout=300)[0]
    finally:
        process.kill()
        process.wait()
    return process.returncode, out
