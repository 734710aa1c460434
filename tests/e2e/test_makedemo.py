"""make demo's recipe, read with make -n: what it builds before the demo runs."""

import re
import subprocess

from conftest import BUILD, REPO


def test_make_demo_builds_the_agent_alone_then_runs_the_demo():
    done = subprocess.run(["make", "-n", "--no-print-directory", "demo", "BUILD=" + BUILD, "JOBS=2"], cwd=REPO,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    builds = [line for line in done.stdout.splitlines() if line.startswith("ninja ")]
    # Every test program would come with a ninja line that names no target.
    assert builds == ["ninja -C %s -j 2 tamsel" % BUILD], done.stdout
    assert re.search(r"^sim/demo %s$" % re.escape(BUILD), done.stdout, re.M), done.stdout
