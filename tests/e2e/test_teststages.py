"""make test's stage runner, on a stand-in make: what a failing stage shows and what runs after it."""

import os
import subprocess

import pytest

from conftest import REPO

STAGES = os.path.join(REPO, "scripts", "test-stages")

# Echoes its target; fails the one named in FAIL; an end-to-end run ends as pytest does.
STAND_IN_MAKE = """#!/bin/sh
echo "making $2 with $3"
if [ "$2" = "$FAIL" ]; then echo "broken in $2"; exit 3; fi
if [ "$2" = run-e2e-test ]; then printf '== slowest 15 durations ==\\n1.00s call t.py::t\\n5 passed in 1.00s\\n'; fi
if [ "$2" = run-fault-sample ]; then printf 'case by case\\ncommand  fault  tried  survived\\nall  7  7\\n'; fi
"""

LABELS = ["build", "unit", "unit under sanitizers", "end-to-end", "end-to-end under sanitizers", "fuzz",
          "fault matrix, 1/20 per kind"]


def summary(stdout):
    """Stage label -> result, from the closing lines."""
    rows = stdout[stdout.rindex("\nstage "):].splitlines()[2:-1]
    return {row[:28].strip(): row[29:37].strip() for row in rows}


@pytest.mark.parametrize("fail, results", [
    ("", ["passed"] * 7),
    ("run-unit-test-asan", ["passed", "passed", "FAILED", "passed", "passed", "passed", "passed"]),
    ("build-all", ["FAILED"] + ["not run"] * 6),
])
def test_each_stage_ends_in_one_line_and_a_failure_shows_its_log(tmp_path, fail, results):
    make = tmp_path / "make"
    make.write_text(STAND_IN_MAKE)
    make.chmod(0o755)
    logs = tmp_path / "logs"
    done = subprocess.run([STAGES, "--jobs", "4", "--logs", str(logs)], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, MAKE=str(make), FAIL=fail))
    assert done.returncode == (1 if fail else 0), done.stdout + done.stderr
    assert summary(done.stdout) == dict(zip(LABELS, results))
    assert done.stdout.rstrip().splitlines()[-1].startswith("make test ")
    # A passing run shows how it ended; nothing runs on a failed build.
    assert ("== slowest 15 durations ==\n1.00s call t.py::t\n5 passed" in done.stdout) == (fail != "build-all")
    assert ("command  fault  tried  survived\nall  7  7" in done.stdout) == (fail != "build-all")
    assert "case by case" not in done.stdout
    if fail:
        label = LABELS[results.index("FAILED")]
        assert "%s FAILED (exit 3); its log, %s/" % (label, logs) in done.stdout
        assert "broken in %s" % fail in done.stdout
    else:
        assert "making run-e2e-test with E2E_JOBS=4" in (logs / "e2e.log").read_text()
