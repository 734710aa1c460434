"""The fault suites run on the end-to-end suite's hosts and controllers, and end with a table of
what was tried and what survived.

`--every N` keeps every Nth case of each kind, the first of each at least, so that no kind is left
out of a sample (a fixed selection, so a red run repeats). The longest cases run first, so that the
last to end are short ones."""

import collections
import importlib.util
import os
import sys

import pytest

E2E = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e")
sys.path.insert(0, E2E)
_spec = importlib.util.spec_from_file_location("e2e_conftest", os.path.join(E2E, "conftest.py"))
e2e = importlib.util.module_from_spec(_spec)
sys.modules[_spec.name] = e2e
_spec.loader.exec_module(e2e)

# The fixtures and hooks of the end-to-end suite, and the names its modules import from conftest.
from e2e_conftest import *  # noqa: E402,F401,F403

import matrix  # noqa: E402
import sampling  # noqa: E402
import simhost  # noqa: E402


def pytest_addoption(parser):
    parser.addoption("--every", type=int, default=1, help="run every Nth case of each kind of fault only")


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(config, items):
    e2e.pytest_collection_modifyitems(items)
    every = config.getoption("every")
    if every > 1:
        kept, left = sampling.every_nth_of_each_kind(items, every)
        config.hook.pytest_deselected(items=left)
        items[:] = kept
    items[:] = sampling.longest_first(items)


def pytest_sessionfinish(session):
    if not hasattr(session.config, "workerinput"):
        matrix.forget_plan()


def pytest_terminal_summary(terminalreporter):
    """Commands x faults: cases tried and survived, then each failure with the host root it kept, and
    the cases of known faults."""
    tried, survived, failures, known = collections.Counter(), collections.Counter(), [], []
    for outcome in ("passed", "failed", "xfailed", "xpassed"):
        for report in terminalreporter.stats.get(outcome, []):
            case = dict(report.user_properties)
            if report.when != "call" or "command" not in case:
                continue
            key = (case["command"], case["fault"])
            tried[key] += 1
            if outcome == "passed":
                survived[key] += 1
            elif outcome == "xfailed":
                known.append((report.nodeid, report.wasxfail))
            else:
                failures.append((report.nodeid, case.get("root", "")))
    if not tried:
        return
    write = terminalreporter.write_line
    write("")
    write(matrix.SUMMARY_ROW % ("command", "fault", "tried", "survived"))
    for command, fault in sorted(tried):
        write(matrix.SUMMARY_ROW % (command, fault, tried[command, fault], survived[command, fault]))
    write(matrix.SUMMARY_ROW % ("all", "", sum(tried.values()), sum(survived.values())))
    for nodeid, root in failures:
        kept = root if os.path.isdir(root) else "not kept: only the newest %d are" % simhost.KEPT_ROOTS
        write("failed: %s (host root %s)" % (nodeid, kept))
    for nodeid, reason in known:
        write("known fault: %s: %s" % (nodeid, reason))
