"""The sample make test runs keeps every kind of fault, whatever its count of cases."""

import collections

import pytest

import sampling

Item = collections.namedtuple("Item", "nodeid")
FAULTS = "tests/faults/test_faults.py::test_a_command_under_a_fault"
MEDIUM = "tests/faults/test_hostilemedium.py::test_a_hostile_medium_or_engine"


def cases(test, name, count):
    return ["%s[%s-%03d-GET-controller0]" % (test, name, number) for number in range(count)]


# A large kind, kinds smaller than the step, a kind whose name holds no number, another test of the same
# names, and a test without cases.
MATRIX = (cases(FAULTS, "status-no_answer", 25) + cases(FAULTS, "status-busy", 3) + cases(FAULTS, "set-no_answer", 1)
          + ["%s[stage-component-link-controller0]" % MEDIUM, "%s[deploy-component-link-controller0]" % MEDIUM]
          + cases(MEDIUM, "status-no_answer", 2) + ["tests/faults/test_other.py::test_alone"])


@pytest.mark.parametrize("every, kept", [
    (1, MATRIX),
    (10, [MATRIX[0], MATRIX[10], MATRIX[20], MATRIX[25], MATRIX[28], MATRIX[29], MATRIX[30], MATRIX[31], MATRIX[33]]),
    (30, [MATRIX[0], MATRIX[25], MATRIX[28], MATRIX[29], MATRIX[30], MATRIX[31], MATRIX[33]]),
])
def test_every_nth_case_of_each_kind_and_the_first_of_each_at_least(every, kept):
    items = [Item(nodeid) for nodeid in MATRIX]
    chosen, left = sampling.every_nth_of_each_kind(items, every)
    assert [item.nodeid for item in chosen] == kept
    assert sorted(chosen + left) == sorted(items)
    assert {sampling.kind(item.nodeid) for item in chosen} == {sampling.kind(nodeid) for nodeid in MATRIX}


def test_the_long_suites_run_first_with_their_history_cases_first():
    engine = "tests/faults/test_enginepowerloss.py::test_power_lost"
    given = [FAULTS + "[status-busy-000]", engine + "[stage-file-001]", MEDIUM + "[stage-component-link]",
             engine + "[stage-history-file-001]", FAULTS + "[set-busy-000]", engine + "[deploy-history-redfish-000]"]
    order = [item.nodeid for item in sampling.longest_first([Item(nodeid) for nodeid in given])]
    assert order == [given[3], given[5], given[1], given[2], given[0], given[4]]
