"""make test's stage runner, on a stand-in make: what a failing stage shows, what runs after it, and
that a run starts once its own build is done."""

import os
import subprocess

import pytest

from conftest import REPO

STAGES = os.path.join(REPO, "scripts", "test-stages")

# Echoes its target; fails the one named in FAIL; leaves a process of its own running in the one named
# in LEAVE, which writes its pid to LEFT; an end-to-end run ends as pytest does. The last
# build of a passing run waits for the fault run to have started, which it does once the agent is built.
STAND_IN_MAKE = """#!/bin/sh
echo "making $2 with $3"
if [ "$2" = build-fuzz ] && [ -z "$FAIL" ]; then for i in $(seq 100); do [ -e "$STARTED" ] && break; sleep 0.1; done; fi
if [ "$2" = run-fault-sample ]; then touch "$STARTED"; fi
if [ "$2" = "$FAIL" ]; then echo "broken in $2"; exit 3; fi
if [ "$2" = "$LEAVE" ]; then setsid sh -c 'echo $$ > "$LEFT"; exec sleep 600' </dev/null >/dev/null 2>&1 & fi
if [ "$2" = run-e2e-test ]; then printf '== slowest 15 durations ==\\n1.00s call t.py::t\\n5 passed in 1.00s\\n'; fi
if [ "$2" = run-fault-sample ]; then printf 'case by case\\ncommand  fault  tried  survived\\nall  7  7\\n'; fi
"""

LABELS = ["agent and test programs", "programs under sanitizers", "build", "build under sanitizers", "fuzz build",
          "unit", "unit under sanitizers", "end-to-end", "end-to-end under sanitizers", "fuzz",
          "fault matrix, 1/20 per kind"]
PASSED = ["passed"] * len(LABELS)


def summary(stdout):
    """Stage label -> result, from the closing lines."""
    rows = stdout[stdout.rindex("\nstage "):].splitlines()[2:-1]
    return {row[:28].strip(): row[29:37].strip() for row in rows}


def process_state(pid):
    try:
        with open("/proc/%s/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def run_stages(tmp_path, **env):
    make = tmp_path / "make"
    make.write_text(STAND_IN_MAKE)
    make.chmod(0o755)
    return subprocess.run([STAGES, "--jobs", "4", "--logs", str(tmp_path / "logs")], capture_output=True, text=True,
                          timeout=60, env=dict(os.environ, MAKE=str(make), STARTED=str(tmp_path / "started"), **env))


@pytest.mark.parametrize("fail, results", [
    ("", PASSED),
    ("run-unit-test-asan", PASSED[:6] + ["FAILED"] + PASSED[7:]),
    # The other builds go on; only the runs of what failed are left out.
    ("e2e-programs", ["FAILED"] + PASSED[1:7] + ["not run"] + PASSED[8:10] + ["not run"]),
])
def test_each_stage_ends_in_one_line_and_a_failure_shows_its_log(tmp_path, fail, results):
    logs = tmp_path / "logs"
    done = run_stages(tmp_path, FAIL=fail)
    assert done.returncode == (1 if fail else 0), done.stdout + done.stderr
    assert summary(done.stdout) == dict(zip(LABELS, results))
    assert done.stdout.rstrip().splitlines()[-1].startswith("make test ")
    # A passing run shows how it ended; nothing runs on a failed build.
    assert ("== slowest 15 durations ==\n1.00s call t.py::t\n5 passed" in done.stdout) == (fail != "e2e-programs")
    assert ("command  fault  tried  survived\nall  7  7" in done.stdout) == (fail != "e2e-programs")
    assert "case by case" not in done.stdout
    if fail:
        label = LABELS[results.index("FAILED")]
        assert "%s FAILED (exit 3); its log, %s/" % (label, logs) in done.stdout
        assert "broken in %s" % fail in done.stdout
    else:
        assert "making run-e2e-test with E2E_JOBS=8" in (logs / "e2e.log").read_text()
        # The fault run started while the last build was still going.
        assert done.stdout.index("fault matrix, 1/20 per kind: started") < done.stdout.index("fuzz build: passed")


def test_a_process_a_stage_leaves_running_fails_the_run_and_is_ended(tmp_path):
    left = tmp_path / "left"
    done = run_stages(tmp_path, FAIL="", LEAVE="run-unit-test", LEFT=str(left))
    assert done.returncode == 1, done.stdout + done.stderr
    assert summary(done.stdout) == dict(zip(LABELS, PASSED))
    pid = left.read_text().strip()
    assert "processes the stages left running, now ended:\n%s sleep 600\n" % pid in done.stdout, done.stdout
    # Ended: gone, or a zombie that whoever adopted it has yet to collect.
    assert not os.path.exists("/proc/" + pid) or process_state(pid) == "Z"
