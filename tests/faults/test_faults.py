"""Each command under each fault of the simulated controller at each of its requests: it ends,
reports a failure as one, keeps its store whole and its credentials, and logs no secret."""

import pytest

import matrix

LEARNED = matrix.plan()
CASES = [pytest.param(case, id=case.id) for case in matrix.cases(LEARNED)]


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
@pytest.mark.parametrize("case", CASES)
def test_a_command_under_a_fault(host, controller, case, record_property):
    matrix.run_case(host, controller, case, LEARNED[case.command], record_property)
