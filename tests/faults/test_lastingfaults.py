"""Faults that last: one write of a command that changes settings (SET, the imports), or of the
service's cycle, refused by the controller on every attempt. The command reports a failure as one, or
the controller holds what it reported (after the next synchronisation); once the fault is gone, one
STATUS leaves the store and the pages agreeing. What the manager changed meanwhile stays, and the
agent's provider is never deleted."""

import pytest

import matrix
from test_service import FIRST_RUN_DONE, ROOT_PAGE, SETTINGS_PAGE, start_service, stored, terminate, wait_for_log

LEARNED = matrix.plan()
CASES = [pytest.param(case, id=case.id) for case in matrix.lasting_cases(LEARNED)]
AGENT_PAGES = {ROOT_PAGE.lower(), SETTINGS_PAGE.lower()}
PAGE_REFUSED = "The controller did not take the change"
# A member of each agent page that none of the commands writes, as the manager changes it.
MANAGERS = {"CTamselData": (ROOT_PAGE, "TamselCompName", "ManagersComponent"),
            "CTamselSettingsData": (SETTINGS_PAGE, "WaitTimeInSeconds", 30)}


def synchronised(host, controller, learned=None):
    """After the fault: one STATUS synchronises, then the store and the pages agree."""
    controller.control(op="clear_faults")
    matrix.ran(host, "-status")
    matrix.assert_store_and_pages_agree(host, controller, learned)


def provider_changes(host):
    """The deletions of providers, and the registrations after the common start's one."""
    changes = [(e["method"], e["path"]) for e in host.redfish_log()
               if e["method"] in ("POST", "DELETE") and e["path"].lower().startswith("/redfish/v1/providers")]
    return changes[1:] if changes[:1] == [("POST", "/redfish/v1/Providers/")] else changes


def managers_change(controller, learned=None):
    for entity, (page, member, value) in MANAGERS.items():
        assert learned is None or "page:%s/%s" % (page, member) not in learned["changed"], member
        controller.control(op="patch", path=page, body={member: value})


def assert_managers_change_kept(host, controller):
    for entity, (page, member, value) in MANAGERS.items():
        assert stored(host, entity)[member] == controller.page(page)[member] == value, member
    assert provider_changes(host) == []


def refused_page_write(case):
    """A PUT of an agent page, the command's own change: its refusal is the command's failure."""
    return case.spec["method"] == "PUT" and case.spec["path"].lower() in AGENT_PAGES


def run_refused(host, controller, case, learned, record_property):
    """The case under its fault and its checks."""
    result = matrix.run_case(host, controller, case, learned, record_property)
    if refused_page_write(case):
        assert result.returncode == 1 and PAGE_REFUSED in result.stdout, result.stdout


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
@pytest.mark.parametrize("case", CASES)
def test_a_write_refused_on_every_attempt_of_the_command(host, controller, case, record_property):
    learned = LEARNED[case.command]
    run_refused(host, controller, case, learned, record_property)
    synchronised(host, controller, learned)


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
@pytest.mark.parametrize("case", CASES)
def test_a_write_refused_on_every_attempt_leaves_the_managers_change_and_the_provider(host, controller, case,
                                                                                     record_property):
    learned = LEARNED[case.command]
    run_refused(host, controller, case, learned, record_property)
    managers_change(controller, learned)
    synchronised(host, controller, learned)
    assert_managers_change_kept(host, controller)


def run_service_refused(host, controller, record_property):
    """The service's first cycle with its root page writes refused."""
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


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
def test_the_services_cycle_with_its_root_page_writes_refused_on_every_attempt(host, controller, record_property):
    run_service_refused(host, controller, record_property)
    synchronised(host, controller)
    # The state the service left as it stopped, refused then, reaches the page with the sync.
    assert stored(host, "CTamselData")["ServiceState"] == controller.page(ROOT_PAGE)["ServiceState"] == "Stopped"


@pytest.mark.parametrize("controller", [matrix.SCENARIO], indirect=True)
def test_the_services_refused_cycle_leaves_the_managers_change_and_the_provider(host, controller, record_property):
    run_service_refused(host, controller, record_property)
    controller.control(op="clear_faults")
    managers_change(controller)
    synchronised(host, controller)
    assert_managers_change_kept(host, controller)
    assert stored(host, "CTamselData")["ServiceState"] == controller.page(ROOT_PAGE)["ServiceState"] == "Stopped"
