"""The end-to-end suite's parallel run: tests marked exclusive go to one worker, one at a time."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Each test notes its worker and whether it found the machine's lock free.
MARKED = """
import fcntl, os, pytest
from conftest import EXCLUSIVE_LOCK

@pytest.mark.parametrize("case", range(%d))
@pytest.mark.exclusive
def test_marked(case, tmp_path_factory):
    with open(EXCLUSIVE_LOCK) as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            free = True
        except BlockingIOError:
            free = False
    with open(os.path.join(os.environ["NOTES"], str(case)), "w") as f:
        f.write("%%s %%s" %% (os.environ["PYTEST_XDIST_WORKER"], free))
"""


def test_exclusive_tests_share_one_worker_and_hold_the_lock(tmp_path):
    cases = 6
    (tmp_path / "test_marked.py").write_text(MARKED % cases)
    notes = tmp_path / "notes"
    notes.mkdir()
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "conftest", "-n", "3", "--dist", "loadgroup",
                           "-p", "no:cacheprovider", str(tmp_path / "test_marked.py")],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONPATH=HERE, NOTES=str(notes)))
    assert done.returncode == 0, done.stdout + done.stderr
    seen = {(notes / name).read_text() for name in os.listdir(notes)}
    assert len(os.listdir(notes)) == cases and len(seen) == 1, seen
    assert seen.pop().endswith(" False")     # the lock was held by the test's own run
