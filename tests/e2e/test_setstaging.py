"""SET and IMPORTCONFIG on the staging directory and on the two settings pages: a move leaves the staged
files where the store and the page say, a page write the controller refuses is no success, and values
are taken only as the system spells them."""

import os
import subprocess

import pytest

import simhost
from conftest import BUILD, SANITIZER_ENV
from test_service import FIRST_RUN_DONE, ROOT_PAGE, SETTINGS_PAGE, start_service, stored, terminate, wait_for, \
    wait_for_log

TAMSEL = "/opt/tamsel/bin/tamsel"
SPEED = 20
DEFAULT_STAGING = "/opt/tamsel/tmp/stagingdirectory"
STAGED = {"a.vib": "first component", "sub/b.vib": "second component"}
IMPORTED = "/tmp/in.dat"
WRITEFAIL_LIBRARY = os.path.join(BUILD, "sim", "fullfs", "writefail.so")


def tamsel(host, *args, env=None):
    return host.run([TAMSEL] + list(args), env=env, speed=SPEED)


def stage_files(host, controller, request_status="InstalledPendingReboot", directory=DEFAULT_STAGING):
    """Files in the current staging directory, and the request state they are staged in. Without the
    daemon script no command starts the service: the command is the controller's only client."""
    os.unlink(host.path("/opt/tamsel/bin/tamseld.sh"))
    assert tamsel(host, "-status").returncode == 0
    for name, text in STAGED.items():
        host.write(os.path.join(directory, name), text)
    controller.control(op="patch", path=SETTINGS_PAGE, body={"RequestStatus": request_status})


def files_in(host, directory):
    """The files below a directory of the host, relative to it, with their contents."""
    names = host.run(["find", directory, "-type", "f", "-printf", "%P\\n"]).stdout.split()
    return {name: host.run(["cat", os.path.join(directory, name)]).stdout for name in names}


def staging_as_stored(host, controller):
    """The staging directory of the store, which the page names too, as the host resolves it."""
    named = stored(host, "CTamselData")["StagingDirectory"]
    assert controller.page(ROOT_PAGE)["StagingDirectory"] == named
    resolved = host.run(["realpath", "-e", named])
    assert resolved.returncode == 0, "the stored staging directory %s does not exist" % named
    return named, resolved.stdout.strip()


def set_or_import(host, command, *options):
    """SET with the options, or an import of a file that lists them in that order."""
    if command == "set":
        return tamsel(host, "-set", *options)
    host.write(IMPORTED, "".join("[<%s>]\n%s\n" % tuple(option.split("=", 1)) for option in options), 0o600)
    return tamsel(host, "-importconfig", IMPORTED)


@pytest.mark.parametrize("command", ["set", "import"])
@pytest.mark.parametrize("request_status", ["Idle", "InstalledPendingReboot"])
@pytest.mark.parametrize("second", ["/etc", "/opt/tamsel/tmp/first"], ids=["refused", "same"])
def test_a_second_staging_directory_leaves_the_files_where_store_and_page_say(host, controller, command,
                                                                              request_status, second):
    stage_files(host, controller, request_status)
    result = set_or_import(host, command, "STAGINGDIRECTORY=/opt/tamsel/tmp/first", "STAGINGDIRECTORY=" + second)
    named, resolved = staging_as_stored(host, controller)
    assert named == resolved == "/opt/tamsel/tmp/first", result.stdout
    staged = request_status == "InstalledPendingReboot"
    assert files_in(host, named) == (STAGED if staged else {}), result.stdout
    assert not host.exists("/opt/tamsel/tmp/first.partial")


def refuse_page_writes(controller, page=ROOT_PAGE):
    """Every write of the page is refused for as long as the fault stays."""
    for method in ("PUT", "PATCH"):
        controller.control(op="fault", name="redfish", path=page, method=method, status=500, count=0)


MOVED = "/opt/tamsel/tmp/moved"
ROOT_RECORD = (ROOT_PAGE, "CTamselData")
SETTINGS_RECORD = (SETTINGS_PAGE, "CTamselSettingsData")


@pytest.mark.parametrize("refused, options, expected", [
    (ROOT_PAGE, ["pollingintervalinminutes=9"], [(ROOT_RECORD, "PollingIntervalInMinutes", 9)]),
    (ROOT_PAGE, ["stagingdirectory=" + MOVED], [(ROOT_RECORD, "StagingDirectory", MOVED)]),
    # The settings page is written first: the root page's change after it is kept all the same.
    (SETTINGS_PAGE, ["stageretrycount=7", "stagingdirectory=" + MOVED],
     [(SETTINGS_RECORD, "StageRetryCount", 7), (ROOT_RECORD, "StagingDirectory", MOVED)]),
], ids=["setting", "staging-move", "settings-then-staging-move"])
def test_a_page_write_refused_for_the_whole_command_is_no_success(host, controller, refused, options, expected):
    stage_files(host, controller)
    refuse_page_writes(controller, refused)
    result = tamsel(host, "-set", *options)
    controller.control(op="clear_faults")
    assert result.returncode == 1, result.stdout
    assert "The controller did not take the change" in result.stdout, result.stdout
    # Nothing is removed while the page still names the directory the files were moved from.
    if refused == ROOT_PAGE:
        assert files_in(host, DEFAULT_STAGING) == STAGED, result.stdout
    # Kept in the store, the change reaches the page with the next synchronisation.
    assert tamsel(host, "-status").returncode == 0
    for (page, record), key, value in expected:
        assert stored(host, record)[key] == controller.page(page)[key] == value, result.stdout
    named, _ = staging_as_stored(host, controller)
    assert files_in(host, named) == STAGED


RECORD_LOCKS = ("/opt/tamsel/vital/CTamselData.json.lock", "/opt/tamsel/vital/CTamselSettingsData.json.lock")


def flock_waiter(host):
    """Whether a process waits for the flock of one of the records' lock files."""
    inodes = {":%d" % os.stat(host.path(path)).st_ino for path in RECORD_LOCKS}
    with open("/proc/locks") as f:
        return any(" -> FLOCK " in line and any(line.split()[-3].endswith(i) for i in inodes) for line in f)


def test_a_set_beside_the_services_first_cycle_keeps_the_service_running(host, controller):
    stage_files(host, controller)
    controller.control(op="patch", path=ROOT_PAGE, body={"ServiceState": "Stopped"})
    assert tamsel(host, "-status").returncode == 0
    # The SET stops in its copy, holding what it read of the records.
    env = simhost.stop_before(host.root, WRITEFAIL_LIBRARY, "/opt/tamsel/tmp/moved", 1)
    held = subprocess.Popen(simhost.command(host.root, [TAMSEL, "-set", "stagingdirectory=/opt/tamsel/tmp/moved"],
                                            env=dict(SANITIZER_ENV, **env), speed=SPEED),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    service = None
    try:
        wait_for(lambda: simhost.stopped(host.root) is not None, "the SET held in its copy")
        service = start_service(host, speed=SPEED)
        wait_for(lambda: controller.page(ROOT_PAGE).get("ServiceState") == "Running"
                 or flock_waiter(host), "the service's state write")
        host.run(["kill", "-CONT", str(simhost.stopped(host.root))])
        output = held.communicate(timeout=120)[0]
        assert held.returncode == 0, output
        wait_for_log(host, FIRST_RUN_DONE)
        assert stored(host, "CTamselData")["ServiceState"] == controller.page(ROOT_PAGE)["ServiceState"] == "Running"
        assert stored(host, "CTamselData")["StagingDirectory"] == "/opt/tamsel/tmp/moved"
    finally:
        held.kill()
        if service:
            terminate(host, service)


def test_a_set_held_in_its_copy_keeps_what_another_writer_changed_meanwhile(host, controller):
    stage_files(host, controller)
    env = simhost.stop_before(host.root, WRITEFAIL_LIBRARY, "/opt/tamsel/tmp/moved", 1)
    held = subprocess.Popen(simhost.command(host.root, [TAMSEL, "-set", "stagingdirectory=/opt/tamsel/tmp/moved",
                                                        "stageretrycount=4"],
                                            env=dict(SANITIZER_ENV, **env), speed=SPEED),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        wait_for(lambda: simhost.stopped(host.root) is not None, "the SET held in its copy")
        # The manager changes members of both pages that the SET read and does not change.
        others = {"CTamselData": (ROOT_PAGE, {"ServiceState": "Running", "LastBootUptime": "2026-12-28T09:00:00Z"}),
                  "CTamselSettingsData": (SETTINGS_PAGE, {"WaitTimeInSeconds": 30, "StageRetryDelay": 300})}
        for page, members in others.values():
            controller.control(op="patch", path=page, body=members)
        host.run(["kill", "-CONT", str(simhost.stopped(host.root))])
        output = held.communicate(timeout=120)[0]
        assert held.returncode == 0, output
        for entity, (page, members) in others.items():
            for member, value in members.items():
                assert stored(host, entity)[member] == controller.page(page)[member] == value, (member, output)
        own = {"CTamselData": (ROOT_PAGE, "StagingDirectory", "/opt/tamsel/tmp/moved"),
               "CTamselSettingsData": (SETTINGS_PAGE, "StageRetryCount", 4)}
        for entity, (page, member, value) in own.items():
            assert stored(host, entity)[member] == controller.page(page)[member] == value, (member, output)
    finally:
        held.kill()


SMALL = "/opt/tamsel/tmp/small"


@pytest.mark.parametrize("host", [{"small_filesystems": {SMALL: 256}}], indirect=True)
def test_a_move_without_room_fails_and_the_same_set_succeeds_with_room(host, controller):
    stage_files(host, controller)
    host.write(os.path.join(DEFAULT_STAGING, "big.vib"), "x" * 100 * 1024)
    filler = host.run("dd if=/dev/zero of=%s/filler bs=1024 count=200 2>/dev/null" % SMALL)
    assert filler.returncode == 0
    target = SMALL + "/stage"
    result = tamsel(host, "-set", "stagingdirectory=" + target)
    assert result.returncode == 1, result.stdout
    assert "Failed to set StagingDirectory: Copy operation Failed\n" in result.stdout
    assert stored(host, "CTamselData")["StagingDirectory"] == DEFAULT_STAGING
    assert host.run(["ls", "-A", SMALL]).stdout.split() == ["filler"], "the command left what it made"

    host.run(["rm", SMALL + "/filler"])
    result = tamsel(host, "-set", "stagingdirectory=" + target)
    assert result.returncode == 0, result.stdout
    named, _ = staging_as_stored(host, controller)
    assert named == target and set(files_in(host, target)) == set(STAGED) | {"big.vib"}


@pytest.mark.parametrize("host", [{"small_filesystems": {SMALL: 1024}}], indirect=True)
def test_a_move_onto_an_empty_file_system_of_its_own_fills_it(host, controller):
    stage_files(host, controller)
    result = tamsel(host, "-set", "stagingdirectory=" + SMALL)
    assert result.returncode == 0, result.stdout
    named, _ = staging_as_stored(host, controller)
    assert named == SMALL and files_in(host, SMALL) == STAGED


@pytest.mark.parametrize("stop_path, number, renamed", [
    # At the second file written into the new directory's place.
    (MOVED, 2, False),
    # At the store's second save (the first is the start's synchronisation): the new directory has
    # its name, and no record names it yet.
    ("/opt/tamsel/vital/CTamselData.json", 2, True),
], ids=["in-the-copy", "before-the-store"])
def test_a_move_cut_by_power_loss_succeeds_when_run_again(host, controller, stop_path, number, renamed):
    stage_files(host, controller)
    target = MOVED
    env = simhost.stop_before(host.root, WRITEFAIL_LIBRARY, stop_path, number)
    agent = subprocess.Popen(simhost.command(host.root, [TAMSEL, "-set", "stagingdirectory=" + target],
                                             env=dict(SANITIZER_ENV, **env), speed=SPEED),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: simhost.stopped(host.root) is not None, "the move cut short")
        assert host.exists(target) == renamed
        host.run(["kill", "-9", str(simhost.stopped(host.root))])
    finally:
        agent.kill()
        agent.wait(timeout=30)
    simhost.reboot(host.root)
    # The power lost leaves the old directory or the new one whole, never a part under the new name
    # (the new one still marked as the agent's until the store names it).
    made = {name: text for name, text in files_in(host, target).items() if name != PARTIAL_MARK}
    assert not host.exists(target) or made == STAGED
    assert files_in(host, DEFAULT_STAGING) == STAGED

    result = tamsel(host, "-set", "stagingdirectory=" + target)
    assert result.returncode == 0, result.stdout
    named, _ = staging_as_stored(host, controller)
    assert named == target and files_in(host, target) == STAGED
    assert not host.exists(target + ".partial")


@pytest.mark.parametrize("command", ["set", "import"])
@pytest.mark.parametrize("value", ["abc", "99999999999", "3.0", "0x3", "\u0663"])
def test_a_stage_retry_count_that_is_no_number_in_range_is_refused(host, controller, command, value):
    assert tamsel(host, "-set", "stageretrycount=4").returncode == 0
    result = set_or_import(host, command, "STAGERETRYCOUNT=" + value)
    assert result.returncode == 1, result.stdout
    message = ("Invalid options: " if command == "set" else "Error while reading config file")
    assert message in result.stdout, result.stdout
    assert stored(host, "CTamselSettingsData")["StageRetryCount"] == 4
    assert controller.page(SETTINGS_PAGE)["StageRetryCount"] == 4


def test_numbers_and_option_names_are_refused_with_what_is_wrong(host, controller):
    result = tamsel(host, "-set", "pollingintervalinminutes=10.5")
    assert "Invalid options: Value given is not a whole number" in result.stdout and result.returncode == 1
    result = tamsel(host, "-set", "pollingintervalz=10")
    assert '-set has no option "pollingintervalz"' in result.stdout and result.returncode == 1


@pytest.mark.parametrize("spelling, directory", [
    ("/tmp/x/../y", "/tmp/y"), ("/tmp/./y2", "/tmp/y2"), ("/tmp//y3", "/tmp/y3"), ("/tmp/y4/", "/tmp/y4")])
def test_the_stored_staging_directory_is_the_canonical_path_of_the_one_made(host, controller, spelling, directory):
    result = tamsel(host, "-set", "stagingdirectory=" + spelling)
    assert result.returncode == 0, result.stdout
    named, resolved = staging_as_stored(host, controller)
    assert named == resolved == directory


@pytest.mark.parametrize("option, key, path, value", [
    ("mode=autoſtage", "Mode", "CTamselData", "AutoStage"),
    ("action=Alwayſ", "RebootOptions", "CTamselSettingsData", "Always"),
    ("baselineuri=httpſ://repo.example/base.iſo", "UriBaseline", "CTamselSettingsData",
     "https://repo.example/base.iso"),
])
def test_words_that_only_fold_to_a_listed_word_are_stored_as_listed(host, controller, option, key, path, value):
    # From one automatic mode to another while the service is said to run: no service change.
    assert tamsel(host, "-status").returncode == 0
    controller.control(op="patch", path=ROOT_PAGE, body={"Mode": "autodeploy", "ServiceState": "Running"})
    result = tamsel(host, "-set", option)
    assert result.returncode == 0, result.stdout
    held = stored(host, path)[key]
    assert (held["Action"] if key == "RebootOptions" else held) == value


def test_moving_away_from_a_linked_staging_directory_keeps_the_link_and_its_directory(host, controller):
    host.run(["mkdir", "-m", "700", "/opt/tamsel/tmp/real"])
    assert host.run(["ln", "-s", "/opt/tamsel/tmp/real", "/opt/tamsel/tmp/link"]).returncode == 0
    stage_files(host, controller, directory="/opt/tamsel/tmp/real")
    controller.control(op="patch", path=ROOT_PAGE, body={"StagingDirectory": "/opt/tamsel/tmp/link"})
    result = tamsel(host, "-set", "stagingdirectory=/opt/tamsel/tmp/moved")
    assert result.returncode == 0, result.stdout
    assert files_in(host, "/opt/tamsel/tmp/moved") == STAGED
    assert host.run(["test", "-d", "/opt/tamsel/tmp/link"]).returncode == 0, "the link was left dangling"
    assert files_in(host, "/opt/tamsel/tmp/real") == {}


@pytest.mark.parametrize("kind", ["directory", "link"])
def test_a_lock_file_that_is_no_regular_file_still_keeps_two_sets_apart(host, controller, kind):
    assert tamsel(host, "-set", "stageretrycount=0").returncode == 0
    for lock in RECORD_LOCKS:
        host.run(["rm", "-f", lock])
        host.run(["mkdir", lock] if kind == "directory" else ["ln", "-s", "/opt/tamsel/tmp/elsewhere", lock])
    for round_ in range(12):
        retries, delay = str(round_ % 10 + 1), str(60 + round_ + 1)
        both = [subprocess.Popen(simhost.command(host.root, [TAMSEL, "-set", option], env=SANITIZER_ENV, speed=SPEED),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                for option in ("stageretrycount=" + retries, "rebootdelay=" + delay)]
        outputs = [(process.communicate(timeout=120)[0], process.returncode) for process in both]
        if any(code for _, code in outputs):
            assert all(code == 0 or output.strip() for output, code in outputs), outputs
            continue
        for view in (controller.page(SETTINGS_PAGE), stored(host, "CTamselSettingsData")):
            assert (view["StageRetryCount"], view["RebootOptions"]["DelaySeconds"]) == (int(retries), int(delay)), \
                (round_, view)


PARTIAL_MARK = ".tamsel-partial"
WRITABLE_TREES = ("/opt/tamsel", "/tmp", "/media")


def staged_copies(host):
    """The directories holding a copy of the staged files, found by the first file's name, and
    the marks of directories filled on the way."""
    found = host.run(["find"] + list(WRITABLE_TREES) + ["-name", "a.vib", "-o", "-name", PARTIAL_MARK]).stdout.split()
    copies = sorted(os.path.dirname(path) for path in found if path.endswith("/a.vib"))
    marks = sorted(path for path in found if path.endswith(PARTIAL_MARK))
    return copies, marks


@pytest.mark.parametrize("host", [{"small_filesystems": {SMALL: 1024}}], indirect=True)
@pytest.mark.parametrize("command", ["set", "import"])
@pytest.mark.parametrize("first, second, refusal", [
    ("/opt/tamsel/tmp/b", DEFAULT_STAGING + "/new", "Target directory is inside the previous staging directory "),
    ("/tmp/b", "/opt/tamsel/tmp", "Target directory holds the previous staging directory "),
    ("/opt/tamsel/tmp/b", DEFAULT_STAGING, None),
    (SMALL, "/opt/tamsel/tmp/final", None),
], ids=["second-inside-the-old", "old-inside-the-second", "second-is-the-old", "through-an-empty-mount-point"])
def test_two_staging_directories_in_one_command_leave_one_copy_where_store_and_page_say(
        host, controller, command, first, second, refusal):
    stage_files(host, controller)
    result = set_or_import(host, command, "STAGINGDIRECTORY=" + first, "STAGINGDIRECTORY=" + second)
    named, resolved = staging_as_stored(host, controller)
    copies, marks = staged_copies(host)
    assert copies == [resolved] and files_in(host, resolved) == STAGED, result.stdout
    assert marks == [], result.stdout
    if refusal:
        # Refused before anything of it was made or copied: the first value's move stands.
        assert refusal + DEFAULT_STAGING in result.stdout, result.stdout
        assert named == first
    else:
        assert named == second


def refused_move(host, controller):
    """A move the root page refuses for the whole command: kept in the store for the next sync. The
    mark in the Redfish log before it."""
    stage_files(host, controller)
    mark = len(host.redfish_log())
    refuse_page_writes(controller)
    result = tamsel(host, "-set", "stagingdirectory=" + MOVED)
    assert result.returncode == 1 and "The controller did not take the change" in result.stdout, result.stdout
    return mark


def provider_changes(host, since):
    """The registrations and deletions of providers the controller was asked for since the mark."""
    return [(e["method"], e["path"]) for e in host.redfish_log()[since:]
            if e["method"] in ("POST", "DELETE") and e["path"].lower().startswith("/redfish/v1/providers")]


TASKS_PAGE = ROOT_PAGE + "tasksettings/"
BIOS_TASK = {"BaselineSettings": {"Type": "BIOS", "Order": 1, "ProgramName": "bmc/tmp/biosActuatorZIP"},
             "TaskResults": {"TaskState": "Pending", "MessageID": ""}}
# Members of both pages the manager changes after the refusal; the agent writes none of them.
MANAGERS = {"CTamselData": (ROOT_PAGE, {"TamselCompName": "ManagersComponent"}),
            "CTamselSettingsData": (SETTINGS_PAGE, {"WaitTimeInSeconds": 30, "StageRetryDelay": 300})}


def service_cycle(host):
    service = start_service(host, speed=SPEED)
    try:
        wait_for_log(host, FIRST_RUN_DONE)
    finally:
        terminate(host, service)


@pytest.mark.parametrize("then", [
    lambda host: tamsel(host, "-status").returncode == 0,
    lambda host: tamsel(host, "-set", "stageretrycount=7").returncode == 0,
    service_cycle,
], ids=["status", "set-of-another-option", "service-cycle"])
def test_a_kept_change_is_published_without_touching_what_the_manager_changed(host, controller, then):
    mark = refused_move(host, controller)
    controller.control(op="clear_faults")
    for page, members in MANAGERS.values():
        controller.control(op="patch", path=page, body=members)
    controller.control(op="patch", path=TASKS_PAGE, body={"TaskSettings": [{"Properties": BIOS_TASK}]})
    assert then(host) is not False
    assert stored(host, "CTamselData")["StagingDirectory"] == controller.page(ROOT_PAGE)["StagingDirectory"] == MOVED
    for entity, (page, members) in MANAGERS.items():
        for member, value in members.items():
            assert stored(host, entity)[member] == controller.page(page)[member] == value, member
    assert controller.page(TASKS_PAGE)["TaskSettings"][0]["Properties"] == BIOS_TASK
    assert provider_changes(host, mark) == []
    # Published by whichever command, the move leaves the directory it was made from as a move taken at once.
    assert staged_copies(host) == ([MOVED], [])


MANAGERS_DIRECTORY = "/opt/tamsel/tmp/managers"
# The tries of one page write: refusing that many leaves the synchronisation's publish refused.
PAGE_WRITE_TRIES = 3
MANAGERS_VALUE_REPLACED = "StagingDirectory on Ostrel's page is replaced by the change kept on this host"


def set_after_a_refused_sync(host, controller):
    """The synchronisation a SET begins with is refused its publish; the SET's own write publishes."""
    controller.control(op="fault", name="redfish", path=ROOT_PAGE, method="PUT", status=500, count=PAGE_WRITE_TRIES)
    return tamsel(host, "-set", "pollingintervalinminutes=9")


@pytest.mark.parametrize("publish", [lambda host, controller: tamsel(host, "-status"), set_after_a_refused_sync],
                         ids=["by-the-sync", "by-a-later-set"])
def test_a_kept_move_published_over_the_managers_directory_removes_only_the_one_it_left(host, controller, publish):
    refused_move(host, controller)
    controller.control(op="clear_faults")
    host.write(MANAGERS_DIRECTORY + "/keep.txt", "the manager's")
    controller.control(op="patch", path=ROOT_PAGE, body={"StagingDirectory": MANAGERS_DIRECTORY})
    result = publish(host, controller)
    assert result.returncode == 0, result.stdout
    # The change this host kept is what it publishes; the directory the manager named is not the agent's.
    assert staging_as_stored(host, controller)[0] == MOVED
    assert files_in(host, MANAGERS_DIRECTORY) == {"keep.txt": "the manager's"}
    assert staged_copies(host) == ([MOVED], [])
    assert MANAGERS_VALUE_REPLACED in host.agent_logs("tamsel_*.log")


PAGES_UNWRITTEN = "Ostrel's Tamsel pages could not be written"


def commands_under_the_refusal(host):
    for args in (["-status"], ["-set", "pollingintervalinminutes=9"]):
        result = tamsel(host, *args)
        assert result.returncode == 1, result.stdout
        assert PAGES_UNWRITTEN in result.stdout or "The controller did not take the change" in result.stdout, \
            result.stdout


@pytest.mark.parametrize("lasting", [lambda host: None, commands_under_the_refusal, service_cycle],
                         ids=["one-command", "three-commands", "a-services-first-cycle"])
def test_a_lasting_refusal_keeps_the_provider_and_one_status_publishes_the_move_after_it(host, controller, lasting):
    mark = refused_move(host, controller)
    lasting(host)
    status = tamsel(host, "-status")
    assert status.returncode == 1 and PAGES_UNWRITTEN in status.stdout, status.stdout
    assert provider_changes(host, mark) == []
    for page in (ROOT_PAGE, SETTINGS_PAGE, TASKS_PAGE):
        assert controller.page(page), page
    assert controller.page(ROOT_PAGE)["StagingDirectory"] == DEFAULT_STAGING

    controller.control(op="clear_faults")
    status = tamsel(host, "-status")
    assert status.returncode == 0, status.stdout
    named, _ = staging_as_stored(host, controller)
    assert named == MOVED and staged_copies(host) == ([MOVED], []), status.stdout
    # The published move is a move like any other: the way back is open.
    back = tamsel(host, "-set", "stagingdirectory=" + DEFAULT_STAGING)
    assert back.returncode == 0, back.stdout
    assert staging_as_stored(host, controller)[0] == DEFAULT_STAGING
    assert staged_copies(host) == ([DEFAULT_STAGING], []), back.stdout
    assert provider_changes(host, mark) == []


def test_a_second_kept_move_before_the_sync_leaves_one_copy_once_published(host, controller):
    second = "/opt/tamsel/tmp/third"
    refused_move(host, controller)
    again = tamsel(host, "-set", "stagingdirectory=" + second)
    assert again.returncode == 1 and "The controller did not take the change" in again.stdout, again.stdout
    controller.control(op="clear_faults")
    status = tamsel(host, "-status")
    assert status.returncode == 0, status.stdout
    # The later value is the one published; neither move leaves a copy behind.
    assert staging_as_stored(host, controller)[0] == second
    assert staged_copies(host) == ([second], []), status.stdout
