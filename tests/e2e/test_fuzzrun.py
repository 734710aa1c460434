"""The fuzz runner's sandbox, on a stand-in target: a build below /tmp stays visible in it."""

import os
import subprocess

from conftest import REPO

RUN = os.path.join(REPO, "tests", "fuzz", "run")

# Sees its seed folder, writes to the sandbox's private /tmp and reports as libFuzzer does.
STAND_IN_TARGET = """#!/bin/sh
test -d "$2" && touch "/tmp/$SCRATCH" || exit 7
echo "stat::number_of_executed_units: 42"
"""


def test_a_build_below_tmp_runs_in_the_sandbox(tmp_path):
    build = tmp_path / "build-fuzz"
    (build / "tests" / "fuzz").mkdir(parents=True)
    (build / "tests" / "fuzz" / "targets.txt").write_text("json 64\n")
    target = build / "tests" / "fuzz" / "fuzz_json"
    target.write_text(STAND_IN_TARGET)
    target.chmod(0o755)
    scratch = "fuzzrun-%s" % tmp_path.name
    done = subprocess.run([RUN, "--build", str(build), "--seconds", "1", "json"], capture_output=True, text=True,
                          timeout=60, env=dict(os.environ, SCRATCH=scratch))
    assert done.returncode == 0, done.stdout + (build / "fuzz" / "logs" / "json.log").read_text()
    assert done.stdout.splitlines()[1].split()[:2] == ["json", "42"]
    assert not os.path.exists("/tmp/" + scratch)
