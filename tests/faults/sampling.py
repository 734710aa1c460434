"""The sample of the fault suites that make test runs: every Nth case of each kind, the first of
each at least, so that no kind of fault is left out however many cases each has; and the order the
cases run in, the longest first."""

import collections
import re

# Where a case's name starts to count: which request, which write, how many pages, how long a pause.
# Cases named alike before it try one kind of fault.
NUMBERED = re.compile(r"\d")
# The suites whose cases take longest, longest first: an engine-road power loss replays a request before
# its fault (15-45 s), a full file system or hostile medium stages a bundle (9-13 s), against about 4 s
# for most others. Started last, a few of them would keep their workers busy after the rest are done.
LONGEST_FIRST = ("test_enginepowerloss.py", "test_fullfs.py", "test_hostilemedium.py", "test_powerloss.py")
# A case run on a host that finished a request before replays that one too.
WITH_HISTORY = "-history-"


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


def longest_first(items):
    """The items in the order they should run: the long suites first, within one its cases with history
    first; otherwise as given."""
    def rank(item):
        module = item.nodeid.partition("::")[0].rpartition("/")[2]
        suite = LONGEST_FIRST.index(module) if module in LONGEST_FIRST else len(LONGEST_FIRST)
        return suite, WITH_HISTORY not in item.nodeid.partition("[")[2]
    return sorted(items, key=rank)
