"""The sample of the fault suites that make test runs: every Nth case of each kind, the first of
each at least, so that no kind of fault is left out however many cases each has."""

import collections
import re

# Where a case's name starts to count: which request, which write, how many pages, how long a pause.
# Cases named alike before it try one kind of fault.
NUMBERED = re.compile(r"\d")


def kind(nodeid):
    """The test and the start of the case's name before its first number."""
    test, _, case = nodeid.partition("[")
    return test, NUMBERED.split(case, 1)[0]


def every_nth_of_each_kind(items, every):
    """The items kept and those left out, each in the order given."""
    seen = collections.Counter()
    kept, left = [], []
    for item in items:
        of_kind = kind(item.nodeid)
        (kept if seen[of_kind] % every == 0 else left).append(item)
        seen[of_kind] += 1
    return kept, left
