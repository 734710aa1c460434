"""Faults that last: one write of a command that changes settings (SET, the imports), or of the
service's cycle, refused by the controller on every attempt. The command reports a failure as one, or
the controller holds what it reported (after the next synchronisation); once the fault is gone, one
STATUS leaves the store and the pages agreeing."""

import pytest

import matrix
from test_service import FIRST_RUN_DONE, ROOT_PAGE, start_service, stored, terminate, wait_for_log

LEARNED = matrix.plan()
CASES = [pytest.param(case, id=case.id) for case in matrix.lasting_cases(LEARNED)]


def synchronised(host, controller, learned=None):
    """After the fault: one STATUS synchronises, then the store and the pages agree."""
    controller.control(op="clear_faults")
    matrix.ran(host, "-status")
    matrix.assert_store_and_pages_agree(host, controller, learned)


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
@pytest.mark.parametrize("case", CASES)
def test_a_write_refused_on_every_attempt_of_the_command(host, controller, case, record_property):
    learned = LEARNED[case.command]
    matrix.run_case(host, controller, case, learned, record_property)
    synchronised(host, controller, learned)


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
def test_the_services_cycle_with_its_root_page_writes_refused_on_every_attempt(host, controller, record_property):
    for key, value in (("command", "service cycle"), ("fault", matrix.LASTING_FAULT), ("root", host.root)):
        record_property(key, value)
    matrix.prepare(host, controller, "status")
    controller.control(op="patch", path=ROOT_PAGE, body={"Mode": "autostage"})
    controller.control(op="fault", **matrix.lasting_spec("PATCH", ROOT_PAGE))
    service = start_service(host, speed=matrix.SPEED)
    try:
        wait_for_log(host, FIRST_RUN_DONE)
    finally:
        terminate(host, service)
    synchronised(host, controller)
    # The state the service left as it stopped, refused then, reaches the page with the sync.
    assert stored(host, "CTamselData")["ServiceState"] == controller.page(ROOT_PAGE)["ServiceState"] == "Stopped"
