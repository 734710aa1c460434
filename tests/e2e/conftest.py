"""Fixtures for end-to-end tests: every test gets a fresh simulated host."""

import contextlib
import fcntl
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "sim"))

import simhost  # noqa: E402

BUILD = os.environ.get("TAMSEL_BUILD", os.path.join(REPO, "build"))
AGENT = os.path.join(BUILD, "service", "tamsel")
# The files of what the runs need built (make e2e-programs), as the build tree lists them.
PROGRAMS_LIST = os.path.join(BUILD, "tests", "e2e", "programs.txt")

# A sanitizer build reports into the host's state directory, whichever process of the host
# found the fault; the runtime need not come first when libfaketime is preloaded.
SANITIZER_REPORT = "/run/simhost/sanitizer"
SANITIZER_ENV = {
    "ASAN_OPTIONS": "verify_asan_link_order=0:log_path=" + SANITIZER_REPORT,
    "UBSAN_OPTIONS": "print_stacktrace=1:log_path=" + SANITIZER_REPORT,
}


class Host:
    """A started simulated host, seen from the build machine."""

    def __init__(self, root):
        self.root = root

    def run(self, argv, env=None, speed=None, input=None, timeout=120):
        if isinstance(argv, str):
            argv = ["/bin/sh", "-c", argv]
        return simhost.run(self.root, argv, env=dict(SANITIZER_ENV, **(env or {})), speed=speed, input=input,
                           timeout=timeout, capture_output=True, text=True)

    def sanitizer_reports(self):
        directory = self.path(os.path.dirname(SANITIZER_REPORT))
        prefix = os.path.basename(SANITIZER_REPORT) + "."
        reports = []
        for name in sorted(os.listdir(directory)) if os.path.isdir(directory) else []:
            if name.startswith(prefix):
                with open(os.path.join(directory, name), errors="replace") as f:
                    reports.append(f.read())
        return reports

    def path(self, inside):
        return simhost.host_path(self.root, inside)

    def read(self, inside, mode="r"):
        with open(self.path(inside), mode) as f:
            return f.read()

    def write(self, inside, data, mode=0o644):
        target = self.path(inside)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        os.chmod(target, mode)

    def exists(self, inside):
        return os.path.lexists(self.path(inside))

    def agent_logs(self, pattern):
        """The agent's logs whose names match the pattern, in name order, as one text."""
        text = ""
        for path in sorted(glob.glob(self.path("/opt/tamsel/tmp/" + pattern))):
            with open(path, errors="replace") as f:
                text += f.read()
        return text

    def redfish_log(self):
        """The controller's record of every Redfish request it answered."""
        text = self.read("/run/simhost/controller-redfish.jsonl")
        return [json.loads(line) for line in text.splitlines() if line.strip()]

    def syslog(self):
        return self.read("/run/simhost/syslog.log").splitlines()

    def describe(self, **changes):
        desc = simhost.read_description(self.root)
        desc.update(changes)
        simhost.write_description(self.root, desc)

    def boots(self):
        return simhost.read_description(self.root)["boot_count"]

    def wait_for_reboot(self, boots, timeout=60):
        """Waits until the host, seen with `boots` boots before, has finished booting again."""
        deadline = time.monotonic() + timeout
        while self.boots() <= boots:
            assert time.monotonic() < deadline, "the host did not reboot"
            time.sleep(0.05)


class Controller:
    """The simulated controller of a host, driven through its control socket."""

    def __init__(self, host):
        self.host = host

    def control(self, **request):
        import socket

        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            # Through the directory's descriptor: host roots can be longer than a socket address.
            fd = os.open(self.host.path("/run/simhost"), os.O_RDONLY)
            try:
                s.connect("/proc/self/fd/%d/controller.ctl" % fd)
            finally:
                os.close(fd)
            s.sendall(json.dumps(request).encode() + b"\n")
            answer = s.makefile().readline()
        reply = json.loads(answer)
        assert reply.get("ok"), reply
        return reply

    def page(self, path):
        """The controller's page at the path, {} when it has none."""
        return self.control(op="resource", path=path)["resource"] or {}

    def _request_log(self):
        text = self.host.read("/run/simhost/controller-requests.jsonl")
        return [json.loads(line) for line in text.splitlines() if line]

    def requests(self):
        """The packets of the request log."""
        return [entry for entry in self._request_log() if "refused" not in entry]

    def refusals(self):
        """Why the controller refused requests: what the agent must never send shows here."""
        return [entry["refused"] for entry in self._request_log() if "refused" in entry]


@pytest.fixture
def controller(host, request):
    """The simulated controller, started in the host; a scenario comes from indirect parametrisation."""
    simhost.start_controller(host.root, getattr(request, "param", None))
    return Controller(host)


# Tests run side by side, each on its own host; one that needs what only one process on this machine
# may hold says so with this marker. Such tests go to one worker of a parallel run, and a lock keeps
# them apart from those of other runs too.
EXCLUSIVE = "exclusive"
EXCLUSIVE_LOCK = os.path.join(simhost.hosts_dir(), "exclusive.lock")


def pytest_configure(config):
    config.addinivalue_line("markers", EXCLUSIVE + ": holds a resource only one process on the machine may hold")


def pytest_sessionstart(session):
    try:
        with open(PROGRAMS_LIST) as f:
            missing = [path for path in f.read().splitlines() if path and not os.path.exists(path)]
    except FileNotFoundError:
        missing = [PROGRAMS_LIST]
    if missing:
        pytest.exit("%s lacks what the tests run (%s): build it first with `make e2e-programs` (`make "
                    "e2e-programs-asan` for the sanitizer tree)" % (BUILD, ", ".join(missing)), returncode=2)


# gpg keeps its agent's sockets in its home, and a socket's path holds at most 107 bytes: the tests'
# keyrings live in short directories of their own, whatever TMPDIR is, and their daemons end with them.
KEYRINGS_DIR = "/tmp"
_keyrings = set()


def _end_keyring(home):
    subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], capture_output=True)
    shutil.rmtree(home, ignore_errors=True)
    _keyrings.discard(home)


@contextlib.contextmanager
def keyring(source=None):
    """A gpg home holding a copy of the source keyring (empty without one), removed at the end with
    every daemon gpg started for it."""
    home = tempfile.mkdtemp(prefix="tamsel-gpg-", dir=KEYRINGS_DIR)
    _keyrings.add(home)
    try:
        if source:
            shutil.copytree(source, home, dirs_exist_ok=True, ignore=shutil.ignore_patterns("S.*"))
        yield home
    finally:
        _end_keyring(home)


def pytest_sessionfinish(session):
    # What an interrupted test left.
    for home in list(_keyrings):
        _end_keyring(home)


@pytest.hookimpl(tryfirst=True)   # before the parallel run reads the groups
def pytest_collection_modifyitems(items):
    for item in items:
        if item.get_closest_marker(EXCLUSIVE):
            item.add_marker(pytest.mark.xdist_group(EXCLUSIVE))


@pytest.fixture(autouse=True)
def _exclusive(request):
    if not request.node.get_closest_marker(EXCLUSIVE):
        yield
        return
    os.makedirs(os.path.dirname(EXCLUSIVE_LOCK), exist_ok=True)
    with open(EXCLUSIVE_LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.failed:
        item.host_failed = True


def _make_host(request, description=None):
    root = simhost.create(simhost.new_root(), AGENT if os.path.exists(AGENT) else None, description)
    simhost.start(root)
    host = Host(root)
    yield host
    simhost.stop(root)
    reports = host.sanitizer_reports()
    if reports:
        request.node.host_failed = True
    if getattr(request.node, "host_failed", False):
        simhost.keep(root)
        print("host root kept for inspection: %s" % root)
    else:
        simhost.remove(root)
    if reports:
        pytest.fail("sanitizer report:\n" + "\n".join(reports), pytrace=False)


@pytest.fixture
def host(request):
    """A fresh, started simulated host with the built agent installed."""
    yield from _make_host(request, getattr(request, "param", None))


@pytest.fixture
def make_host(request):
    """Factory for extra hosts in one test."""
    made = []

    def make(description=None):
        gen = _make_host(request, description)
        made.append(gen)
        return next(gen)

    yield make
    for gen in made:
        next(gen, None)


def host_description(**values):
    return json.dumps(values)
