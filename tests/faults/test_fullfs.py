"""Each command that writes, with one of the directories it writes to on a file system of its own
that is full, or full but for a page. It ends, reports a failure as one, damages no file it had
written before, and once there is room again the same command works."""

import os

import pytest

import matrix
import simhost
from e2e_conftest import Host

# Room enough for the store, its database and the logs of the common start.
SIZE_KIB = 2048
PAGE = 4096
# No room at all, so the first write fails, and one page: the file system gives room by the page,
# and a page is enough for every write of these commands, each replacing a file of its size.
FREE_PAGES = (0, 1)
AGENT_DIRECTORIES = (matrix.VITAL, "/opt/tamsel/tmp")
# How the cases and the summary name each directory.
SHORT = {matrix.VITAL: "vital", "/opt/tamsel/tmp": "tamsel-tmp", "/tmp": "tmp"}
EXPORTED = matrix.COMMANDS["exportconfig"].argv[-1]
# The settings file's last entry: an export that reports success wrote it whole.
EXPORT_END = "[<REBOOTALLOWED>]\nfalse\n"
# name -> the directories whose file system is full
COMMANDS = {"set": AGENT_DIRECTORIES, "exportconfig": AGENT_DIRECTORIES + (os.path.dirname(EXPORTED),),
            "importconfig": AGENT_DIRECTORIES, "status": AGENT_DIRECTORIES}
FILLER = "filler"
# A record's count of its writes: a write of unchanged values that found no room leaves it behind.
ETAG = "/etag"
CASES = [(name, directory, free) for name, directories in COMMANDS.items() for directory in directories
         for free in FREE_PAGES]

LEARNED = matrix.plan()


def case_id(name, directory, free):
    return "%s-%s-%dpages" % (name, SHORT[directory], free)


PARAMS = [pytest.param(name, {"small_filesystems": {directory: SIZE_KIB}}, directory, free,
                       id=case_id(name, directory, free))
          for name, directory, free in CASES]


class SmallFsHost(Host):
    """A host whose paths are read as its processes see them, small file systems included."""

    def path(self, inside):
        return simhost.seen_inside(self.root, inside)


def fill(host, directory, free):
    """Fills the directory's file system, then gives back `free` pages."""
    filler = "%s/%s" % (directory, FILLER)
    host.run("dd if=/dev/zero of=%s bs=%d 2>/dev/null; truncate -s -%d %s" % (filler, PAGE, free * PAGE, filler))
    assert host.run(["test", "-s", filler]).returncode == 0, "the filler was not written"


def held_in_store(learned, after):
    """What the clean run kept in the store that this run did not."""
    changed = set(learned["changed"]) - set(learned["volatile"])
    return {key: (learned["after"].get(key), after.get(key)) for key in sorted(changed)
            if key.startswith("store:") and not key.endswith(ETAG)
            and not matrix.held(learned["after"].get(key), after.get(key))}


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
@pytest.mark.parametrize("name, host, directory, free", PARAMS, indirect=["host"])
def test_a_command_on_a_full_file_system(host, controller, name, directory, free, record_property):
    host = SmallFsHost(host.root)
    for key, value in (("command", name), ("fault", "full " + SHORT[directory]), ("root", host.root)):
        record_property(key, value)
    matrix.prepare(host, controller, name)
    fill(host, directory, free)
    before = matrix.snapshot(host, controller)
    result = matrix.run(host, *matrix.COMMANDS[name].argv)
    after = matrix.snapshot(host, controller)       # every store file parses, the database is whole
    matrix.check(LEARNED[name], before, after, result, host, controller)
    if result.returncode == 0:
        lost = held_in_store(LEARNED[name], after)
        assert not lost, "success reported, but the store does not hold %s:\n%s" % (lost, result.stdout)
        if name == "exportconfig":
            assert host.read(EXPORTED).endswith(EXPORT_END), "an export reported done is not whole"
    assert host.run(["rm", "%s/%s" % (directory, FILLER)]).returncode == 0
    before = matrix.snapshot(host, controller)
    again = matrix.run(host, *matrix.COMMANDS[name].argv)
    assert again.returncode == 0, "with room again: exit %d\n%s" % (again.returncode, again.stdout + again.stderr)
    matrix.check(LEARNED[name], before, matrix.snapshot(host, controller), again, host, controller)
