"""A read that failed is never taken for a state: the queued walk, the take check, the update mode
of the service's automatic run and both status reports, against a controller that fails reads for
a whole command."""

import pytest

from test_queued import (QUEUE, REPOSITORY, ROOT_PAGE, SETTINGS_PAGE, agent_item, bodies, component, installs, item, lines,
                         message_id, offer, one_component, patches, put_component, register, tamsel)
from test_service import PID_FILE, start_service, wait_for, wait_for_log

COMPLETED = "OstrelQueuedUpdateCompleted"
SUCCESS = {"MessageId": "Success"}


def two_components(host, controller, first_state="Pending"):
    """U1 applies C1 (fw1.zip), U2 applies C2 (fw2.zip)."""
    first = put_component(host, "fw1.zip", "net-drv_2.1.0-1OEM_99.zip")
    second = put_component(host, "fw2.zip", "nic-fw_3.0.0-1OEM_99.zip")
    offer(host, controller, {"U1": agent_item("fw1.zip", state=first_state),
                             "U2": agent_item("fw2.zip", component="C2")},
          {"C1": component("fw1.zip", size=first),
           "C2": component("fw2.zip", name="NIC firmware", version="3.0.0", size=second)})


def lasting(controller, method, path, **answer):
    """A fault on every attempt of the command that follows."""
    controller.control(op="fault", name="redfish", method=method, path=path, count=0, **answer)


def u2_read_fails(controller):
    lasting(controller, "GET", QUEUE + "U2/", status=500)


def u2_answered_as_u1(controller):
    lasting(controller, "GET", QUEUE + "U2/", status=200, body=controller.page(QUEUE + "U1/"))


def u1_report_refused(controller):
    # Every attempt of the one PATCH that reports U1's result.
    controller.control(op="fault", name="redfish", method="PATCH", path=QUEUE + "U1/", state="Complete",
                       status=500, count=3)


@pytest.mark.parametrize("fault", [u2_read_fails, u2_answered_as_u1, u1_report_refused])
def test_a_walk_stopped_by_an_item_fails_and_the_next_walk_keeps_what_was_installed(host, controller, fault):
    two_components(host, controller)
    fault(controller)
    result = tamsel(host, "-deploy")
    assert result.returncode == 1, result.stdout
    assert message_id(controller) != COMPLETED
    assert len(installs(host)) == 1
    controller.control(op="clear_faults")
    again = tamsel(host, "-deploy")
    assert again.returncode == 0, again.stdout
    done = item(controller, "U1")
    assert (done["State"], done["Result"]) == ("Complete", SUCCESS)
    # U1 is not installed again, U2 is installed now.
    assert len(installs(host)) == 2 and item(controller, "U2")["State"] == "Complete"
    assert message_id(controller) == COMPLETED


PENDING = None
# The agent's mark, written by another take than the one refused (another walk's, an earlier one's).
ANOTHER_TAKE = {"State": "InProgress", "ResultLog": "!Tamsel!"}
OTHER = {"State": "InProgress", "ResultLog": "taken by the manager"}


# The take the controller carried out but answered too late is in test_queued.
@pytest.mark.parametrize("held", [PENDING, ANOTHER_TAKE, OTHER], ids=["pending", "another take's mark", "another party"])
def test_a_refused_take_counts_as_taken_only_with_the_mark_it_wrote(host, controller, held):
    one_component(host, controller)
    if held:
        # The controller holds the item so; the walk's first read still finds it Pending.
        pending = controller.page(QUEUE + "U1/")
        controller.control(op="task", id="U1", change=held)
        controller.control(op="fault", name="redfish", method="GET", path=QUEUE + "U1/", status=200, body=pending,
                           count=1)
    lasting(controller, "PATCH", QUEUE + "U1/", state="InProgress", status=400)
    result = tamsel(host, "-deploy")
    assert result.returncode == 1, result.stdout
    assert installs(host) == [] and all(status == 400 for _, status in patches(host, "U1"))
    now = item(controller, "U1")
    assert {k: now.get(k) for k in ("State", "ResultLog")} == (held or {"State": "Pending", "ResultLog": None})
    assert any(line.startswith("The controller refused to take the component fw1.zip") for line in lines(result))


def stop(host, service):
    host.run("kill -TERM $(cat %s)" % PID_FILE)
    service.wait(timeout=60)


EXPANDED_QUEUE = QUEUE + "?$expand=."
KEPT_OPTIONS = {"Action": "Always", "DelaySeconds": 120}


@pytest.mark.parametrize("answer", [{"status": 500}, {"status": 401}, {"status": 200, "body": "not json"}],
                         ids=["500", "401", "not JSON"])
def test_a_queue_read_that_failed_gives_no_update_mode_and_changes_nothing(host, controller, answer):
    one_component(host, controller)
    # A queue completed before, then the controller queued U1; the administrator's reboot settings.
    options = dict(controller.page(SETTINGS_PAGE)["RebootOptions"], **KEPT_OPTIONS)
    controller.control(op="patch", path=SETTINGS_PAGE, body={"MessageID": COMPLETED, "RebootOptions": options})
    controller.control(op="patch", path=ROOT_PAGE, body={"Mode": "autodeploy", "LastBootUptime": "20260101000000"})
    lasting(controller, "GET", EXPANDED_QUEUE, **answer)
    service = start_service(host, speed=20)
    try:
        wait_for_log(host, "Not able to determine the update mode")
        assert {k: controller.page(SETTINGS_PAGE)["RebootOptions"][k] for k in KEPT_OPTIONS} == KEPT_OPTIONS
        assert controller.page(ROOT_PAGE)["LastBootUptime"] == "20260101000000"
        assert installs(host) == [] and patches(host, "U1") == []
    finally:
        stop(host, service)
    # Readable again: the next automatic run, at the service's next start, deploys the item.
    controller.control(op="clear_faults")
    service = start_service(host, speed=20)
    try:
        wait_for(lambda: item(controller, "U1")["State"] == "Complete", "the next run's deploy", 120)
    finally:
        stop(host, service)
    assert len(installs(host)) == 1


NOT_REACHED = "Ostrel could not be reached; the status below shows the values stored on this host"
INVALID = "Ostrel did not answer with a valid page; the status below shows the values stored on this host"
REFUSED = ("Ostrel refused access; store the Ostrel credentials with tamsel -set ostrelusername=<username> "
           "ostrelpassword=<password>; the status below shows the values stored on this host")
QUEUE_UNREAD = "The Ostrel task queue could not be read"
REPOSITORY_UNREAD = "The Ostrel component repository could not be read"
INVENTORY = "[ INVENTORY REPORT ]"


def queued(host, controller):
    """A registered agent with an item queued: the status takes its queued form."""
    one_component(host, controller)


def ordinary(host, controller):
    register(host, controller)


def root_page(**answer):
    return lambda controller: lasting(controller, "GET", ROOT_PAGE, **answer)


def dropped(controller):
    controller.control(op="fault", name="redfish_drop", method="GET", path=ROOT_PAGE, count=0)


ROOT_FAULTS = [("401", root_page(status=401), REFUSED), ("403", root_page(status=403), REFUSED),
               ("500", root_page(status=500), INVALID), ("503", root_page(status=503), INVALID),
               ("invalid page", root_page(status=200, body={"Mode": ["ondemand"]}), INVALID),
               ("dropped", dropped, NOT_REACHED)]


@pytest.mark.parametrize("form", [ordinary, queued])
@pytest.mark.parametrize("name, fault, notice", ROOT_FAULTS, ids=[name for name, _, _ in ROOT_FAULTS])
def test_a_status_whose_page_read_failed_says_so_and_fails(host, controller, form, name, fault, notice):
    form(host, controller)
    fault(controller)
    result = tamsel(host, "-status")
    assert result.returncode == 1, result.stdout
    shown = lines(result)
    report = next(i for i, line in enumerate(shown) if line.startswith("System Update Manager"))
    assert shown.count(notice) == 1 and shown.index(notice) < report, result.stdout


@pytest.mark.parametrize("path, answer, notice, counts", [
    # The agent's pages were read: what failed is named, not the stored values.
    (EXPANDED_QUEUE, {"status": 500}, QUEUE_UNREAD, False),
    (EXPANDED_QUEUE, {"status": 401}, REFUSED, False),
    (REPOSITORY + "?$expand=.", {"status": 500}, REPOSITORY_UNREAD, True),
], ids=["queue 500", "queue 401", "repository 500"])
def test_a_queued_status_without_its_queue_or_repository_fails(host, controller, path, answer, notice, counts):
    queued(host, controller)
    lasting(controller, "GET", path, **answer)
    result = tamsel(host, "-status")
    assert result.returncode == 1, result.stdout
    shown = lines(result)
    assert notice in shown, result.stdout
    # No count stands for what could not be read.
    assert (INVENTORY in shown) == counts
    assert not any(line.startswith("RebootRequiredAfterDeploy") for line in shown)


SLOW = "Ostrel answers slowly; the command can take several minutes to end"


def test_a_slow_controller_is_said_once(host, controller):
    register(host, controller)
    # Every read of the root page held back for a minute of the agent's clock.
    lasting(controller, "GET", ROOT_PAGE, delay=3)
    result = tamsel(host, "-status")
    shown = lines(result)
    assert shown.count(SLOW) == 1, result.stdout
    assert shown.index(SLOW) < next(i for i, line in enumerate(shown) if line.startswith("System Update Manager"))


UNREPORTED_LINE = "The result of the component fw1.zip (%s) could not be reported to the controller (return code"


def result_kept(host, controller):
    """U1 installed, its final report refused: the result is kept on the host, U1 stays in progress."""
    u1_report_refused(controller)
    assert tamsel(host, "-deploy").returncode == 1
    controller.control(op="clear_faults")


def cut_after_the_take(host, controller):
    """The controller holds U1 as a walk cut right after its take left it: in progress with the mark."""
    controller.control(op="task", id="U1", change={"State": "InProgress", "ResultLog": "!Tamsel!"})


@pytest.mark.parametrize("left, final", [(result_kept, ("Complete", SUCCESS)),
                                         (cut_after_the_take, ("Exception", {"MessageId": "UpdateFailed"}))],
                         ids=["result kept", "cut after the take"])
def test_an_item_left_in_progress_whose_report_is_refused_again_stops_the_walk(host, controller, left, final):
    two_components(host, controller)
    left(host, controller)
    installed = len(installs(host))
    lasting(controller, "PATCH", QUEUE + "U1/", status=500)
    result = tamsel(host, "-deploy")
    assert result.returncode == 1, result.stdout
    uri = item(controller, "U1")["@odata.id"]
    assert any(line.startswith(UNREPORTED_LINE % uri) for line in lines(result)), result.stdout
    assert message_id(controller) != COMPLETED
    assert len(installs(host)) == installed and patches(host, "U2") == [], "the walk went on past U1"
    assert item(controller, "U1")["State"] == "InProgress"
    # Once the controller takes reports again, U1's is the one it gets.
    controller.control(op="clear_faults")
    tamsel(host, "-deploy")
    done = item(controller, "U1")
    assert (done["State"], done["Result"]) == final
    assert len(installs(host)) == installed + 1, "U1 was installed again or U2 not at all"


QUEUE_ANSWERS = {"500": {"status": 500}, "503": {"status": 503}, "401": {"status": 401}, "403": {"status": 403},
                 "dropped": None, "invalid body": {"status": 200, "body": "{"}}
# The collection's path without a query is matched by its expanded read too: the plain read, first,
# fails; with the query only the expanded read does.
QUEUE_READS = {"collection": QUEUE, "expanded": EXPANDED_QUEUE}
REFUSED_ANSWERS = ("401", "403")
UNREAD = "could not be read"
DEPLOY_REFUSED = "Ostrel refused access to the task queue"
NOT_DETERMINED = "Not able to determine the update mode"
LAST_BOOT = "20260101000000"


def fail_queue_reads(controller, path, answer):
    if answer is None:
        controller.control(op="fault", name="redfish_drop", method="GET", path=path, count=0)
    else:
        lasting(controller, "GET", path, **answer)


def in_service(host):
    service = start_service(host, speed=20)
    try:
        wait_for_log(host, NOT_DETERMINED)
    finally:
        stop(host, service)


@pytest.mark.parametrize("command", ["-status", "-deploy", "service"])
@pytest.mark.parametrize("read", QUEUE_READS)
@pytest.mark.parametrize("answer", QUEUE_ANSWERS)
def test_a_task_queue_that_could_not_be_read_is_said_and_nothing_is_reset(host, controller, answer, read, command):
    one_component(host, controller)
    # A queue completed before, then the controller queued U1: a read taken for a completed queue resets.
    controller.control(op="patch", path=SETTINGS_PAGE, body={"MessageID": COMPLETED})
    controller.control(op="patch", path=ROOT_PAGE, body={"LastBootUptime": LAST_BOOT, "Mode": (
        "autodeploy" if command == "service" else "ondemand")})
    fail_queue_reads(controller, QUEUE_READS[read], QUEUE_ANSWERS[answer])
    if command == "service":
        in_service(host)
    else:
        result = tamsel(host, command)
        assert result.returncode == 1, result.stdout
        refused = answer in REFUSED_ANSWERS
        expected = (REFUSED if refused else QUEUE_UNREAD) if command == "-status" else (
            DEPLOY_REFUSED if refused else UNREAD)
        assert expected in result.stdout, result.stdout
        assert "empty" not in result.stdout
    controller.control(op="clear_faults")
    assert message_id(controller) == COMPLETED
    assert controller.page(ROOT_PAGE)["LastBootUptime"] == LAST_BOOT
    assert installs(host) == [] and patches(host, "U1") == []


@pytest.mark.parametrize("command", ["-stage", "-deploy"])
def test_a_controller_that_does_not_answer_is_no_empty_queue(host, controller, command):
    one_component(host, controller)
    controller.control(op="fault", name="no_nodes")
    result = tamsel(host, command)
    assert result.returncode == 1, result.stdout
    assert "could not be reached" in result.stdout and "empty" not in result.stdout, result.stdout


@pytest.mark.parametrize("state", [None, 2, "Paused", ["Pending"]], ids=["null", "2", "Paused", "list"])
def test_an_item_whose_state_is_none_of_the_states_is_an_item_that_could_not_be_read(host, controller, state):
    two_components(host, controller, first_state=state)
    result = tamsel(host, "-deploy")
    assert result.returncode == 1, result.stdout
    assert UNREAD in result.stdout, result.stdout
    assert installs(host) == [] and patches(host, "U2") == [] and message_id(controller) != COMPLETED
