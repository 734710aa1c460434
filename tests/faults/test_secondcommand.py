"""A second walk, or a second engine-road command, started while the first is held at one of its
steps: the second changes nothing and says which process carries out what; the first ends as it
would alone. Each row is a kind of its own: the names hold no number."""

import pytest

from test_failedreads import two_components
from test_oneatatime import (LIVES, SECONDS, UNPACKED, one_component, second_command_beside_live_one,
                             second_walk_beside_held_one)
from test_stage import engine, staging_host  # noqa: F401

# The first walk's step, as the write it is held before: the queue, the item whose step it is.
WALK_STEPS = {
    "take": (two_components, "U2", UNPACKED),
    "download": (one_component, "U1", UNPACKED),
    # The component installer the walk runs, before it records its call.
    "install": (one_component, "U1", "/run/simhost/calls.jsonl"),
    "report": (one_component, "U1", "/opt/tamsel/tmp/localhost/fw1.log"),
}


@pytest.mark.parametrize("step", sorted(WALK_STEPS), ids=["second-walk-at-the-%s" % step for step in sorted(WALK_STEPS)])
def test_a_second_walk_at_a_step_of_the_first(host, controller, step, record_property):
    record_property("fault", "second walk at the " + step)
    queue, under_test, held_at = WALK_STEPS[step]
    second_walk_beside_held_one(host, controller, queue, under_test, held_at)


ROWS = [(live, second) for live in sorted(LIVES) for second in SECONDS]


@pytest.mark.parametrize("live, second", ROWS, ids=["%s-then-%s" % (live.replace(" ", "-").replace("'", ""),
                                                                      second.strip("-").replace(" ", "-"))
                                                     for live, second in ROWS])
def test_a_second_command_beside_a_live_one(staging_host, controller, live, second, record_property):
    record_property("fault", "second command")
    second_command_beside_live_one(staging_host, controller, live, second)
