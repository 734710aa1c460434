"""The queued road end to end: `tamsel -deploy` and `-deployreboot` walking the simulated
controller's update task queue on a fresh simulated host, seen through the item PATCHes in the
controller's log, the agent's pages, the console and the stand-ins' call log."""

import fcntl
import json
import os
import pty
import re
import select
import struct
import subprocess
import time

import pytest
import simhost

from conftest import REPO, SANITIZER_ENV
from test_service import wait_for

TAMSEL = "/opt/tamsel/bin/tamsel"
MAKEBUNDLE = os.path.join(REPO, "sim", "makebundle.py")
QUEUE = "/redfish/v1/UpdateService/UpdateTaskQueue/"
REPOSITORY = "/redfish/v1/UpdateService/ComponentRepository/"
ROOT_PAGE = "/redfish/v1/systems/1/ulvaantamsel/"
SETTINGS_PAGE = ROOT_PAGE + "settings/"
# Where the controller keeps its repository files: outside the host's ramdisks, so a reboot keeps them.
STORE = "/var/simrepository"
STAGING = "/opt/tamsel/tmp/stagingdirectory"
CMD_REPOSITORY = 0x0129
# A take's ResultLog: the agent's mark, then the taking process (pid, start time) and the take's number;
# bodies() shows it as TAKE_MARK.
TAKE_MARK = "!Tamsel!<take>"
TAKE_TOKEN = re.compile(r"!Tamsel!\d+\.\d+\.\d+")
TAKEN = {"State": "InProgress", "ResultLog": TAKE_MARK}
# The agent's clock runs this much faster: 30 s waits and the 60 s reboot delay pass quickly.
SPEED = 20


# -- the controller's queue ------------------------------------------------------------------------------

def agent_item(filename="fw1.zip", command="ApplyUpdate", state="Pending", party="RuntimeAgent", component="C1",
               **extra):
    item = {"State": state, "UpdatableBy": [party], "Command": command, "ExecutionTimeoutMinutes": 30}
    if filename:
        item["Filename"] = filename
    if component:
        item["Component"] = REPOSITORY + component + "/"
    item.update(extra)
    return item


def component(filename="fw1.zip", name="NIC driver", version="2.1.0", size=0, **extra):
    return dict({"Filename": filename, "Name": name, "Version": version, "UpdatableBy": ["RuntimeAgent"],
                 "SizeBytes": size}, **extra)


def put_component(host, filename="fw1.zip", installable="net-drv_2.1.0-1OEM_99.zip", *options):
    """Builds a component file into the controller's store; its size."""
    result = host.run(["/usr/bin/python3", MAKEBUNDLE, STORE + "/" + filename, "--installable", installable]
                      + list(options))
    assert result.returncode == 0, result.stderr
    return os.path.getsize(host.path(STORE + "/" + filename))


# The agent's lock of one walk or engine-road command at a time, and the record-lock layout
# (struct flock) that asks who holds its first byte without taking it.
OPERATION_LOCK = "/var/run/tamsel-operation.lock"
FLOCK = "hhqqi4x"


def operation_lock_holder(host):
    """The pid that holds the agent's operation lock, 0 when none does."""
    try:
        fd = os.open(host.path(OPERATION_LOCK), os.O_RDWR)
    except FileNotFoundError:
        return 0
    try:
        asked = struct.pack(FLOCK, fcntl.F_WRLCK, os.SEEK_SET, 0, 1, 0)
        kind, _, _, _, pid = struct.unpack(FLOCK, fcntl.fcntl(fd, fcntl.F_GETLK, asked))
        return 0 if kind == fcntl.F_UNLCK else pid
    finally:
        os.close(fd)


def register(host, controller, mode="ondemand"):
    """The agent's first command registers it with the controller and starts the service; the
    administrator then sets the agent's mode on the controller. The service's first run, which may
    have read the mode it was registered with, is left to end before the test goes on."""
    tamsel(host, "-status")
    controller.control(op="patch", path=ROOT_PAGE, body={"Mode": mode})
    wait_for(lambda: operation_lock_holder(host) == 0, "the service's first run to end")


def offer(host, controller, tasks, components, progress=None):
    """A registered agent, the queue, its repository entries and the files they name."""
    register(host, controller)
    controller.control(op="set", key="repository",
                       value={c["Filename"]: {"file": STORE + "/" + c["Filename"]} for c in components.values()})
    controller.control(op="set", key="components", value=components)
    controller.control(op="set", key="update_tasks", value=tasks)
    if progress:
        controller.control(op="set", key="task_progress", value=progress)


def one_component(host, controller, *options, tasks=None, **entry):
    """Scenario 4b's queue: U1 applies C1, a software component in fw1.zip."""
    size = put_component(host, "fw1.zip", "net-drv_2.1.0-1OEM_99.zip", *options)
    offer(host, controller, tasks or {"U1": agent_item()}, {"C1": component(size=size, **entry)})


def item(controller, task_id):
    return controller.control(op="resource", path=QUEUE + task_id)["resource"]


def patches(host, task_id):
    """The PATCH bodies the item got, in order, with the controller's status."""
    path = (QUEUE + task_id).lower()
    return [(json.loads(e["body"]), e["status"]) for e in host.redfish_log()
            if e["method"] == "PATCH" and e["path"].lower().rstrip("/") == path]


def bodies(host, task_id):
    return [dict(body, ResultLog=TAKE_MARK) if TAKE_TOKEN.fullmatch(str(body.get("ResultLog"))) else body
            for body, status in patches(host, task_id) if status == 200]


def calls(host):
    text = host.read("/run/simhost/calls.jsonl") if host.exists("/run/simhost/calls.jsonl") else ""
    return [json.loads(line)["argv"] for line in text.splitlines() if line]


def installs(host):
    return [argv for argv in calls(host) if argv[:4] == ["esxcli", "software", "component", "apply"]]


def reboots(host):
    return [argv for argv in calls(host) if argv[:4] == ["esxcli", "system", "shutdown", "reboot"]]


def tamsel(host, *args, speed=SPEED, timeout=300):
    return host.run([TAMSEL] + list(args), speed=speed, timeout=timeout)


def message_id(controller):
    return controller.page(SETTINGS_PAGE).get("MessageID")


def completed_with(text, message):
    return "Component (%s) deployment completed with (%s)" % (text, message)



def lines(result):
    return result.stdout.splitlines()


# -- the scenario: one ApplyUpdate item ------------------------------------------------------------------

def test_deploy_takes_installs_and_reports_the_item(host, controller):
    one_component(host, controller)
    result = tamsel(host, "-deploy")
    assert result.returncode == 0, result.stdout
    shown = lines(result)
    for line in ["Downloading component fw1.zip to staging directory",
                 "Downloading component fw1.zip to staging directory successful",
                 "Deploying component (fw1.zip) with parameters ()", completed_with("fw1.zip", "Success")]:
        assert line in shown
    assert [status for _, status in patches(host, "U1")] == [200, 200]
    taken, done = bodies(host, "U1")
    assert taken == TAKEN
    assert (done["State"], done["Result"]) == ("Complete", {"MessageId": "Success"})
    assert "Operation finished successfully." in done["ResultLog"]
    [install] = installs(host)
    assert install[-1].endswith("/net-drv_2.1.0-1OEM_99.zip")
    settings = controller.page(SETTINGS_PAGE)
    assert settings["MessageID"] == "OstrelQueuedUpdateCompleted"
    assert settings["InstallOrStageOccurredViaMode"] == "DeployedInOnDemandOstrelQueuedMode"
    assert reboots(host) == [] and controller.refusals() == []


@pytest.mark.parametrize("command", ["-deploy", "-deployreboot"])
def test_a_component_asking_for_a_reset_is_completed_after_the_reboot(host, controller, command):
    one_component(host, controller, "--reboot", "--answers", "reboot-message")
    boots = host.boots()
    # A slower clock: the reboot comes the stored reboot delay (60 s) of the agent's time after it
    # was asked for.
    result = tamsel(host, command, speed=4)
    assert result.returncode == 0, result.stdout
    assert bodies(host, "U1")[-1]["Result"] == {"MessageId": "SystemResetRequired"}
    assert message_id(controller) == "OstrelQueuedUpdateRebootRequired"
    assert controller.page(ROOT_PAGE)["LastBootUptime"] not in ("", "None")
    if command == "-deploy":
        assert "Reset server request is not processed by Tamsel" in lines(result)
        # The command suggested is one the agent accepts.
        assert ("Set the tamsel service mode to autodeployreboot using command tamsel -set mode=autodeployreboot or "
                "issue tamsel -deployreboot command") in lines(result)
        assert reboots(host) == []
        simhost.reboot(host.root)                # the administrator's reboot
    else:
        assert "System is going to be rebooted in 60 seconds" in lines(result)
        [reboot] = reboots(host)
        assert reboot[4:7] == ["-d", "60", "-r"]
        host.wait_for_reboot(boots)
    again = tamsel(host, "-deploy")
    assert again.returncode == 0, again.stdout
    assert message_id(controller) == "OstrelQueuedUpdateCompleted"
    assert len(installs(host)) == 1 and len(bodies(host, "U1")) == 2


# -- items of other parties ------------------------------------------------------------------------------

@pytest.mark.parametrize("progress, waited", [
    ([{"after": 1, "State": "InProgress"}, {"after": 2, "State": "Complete", "Result": {"MessageId": "Success"}}],
     "completed"),
    ([{"after": 1, "delete": True}], "gone"),
])
def test_an_item_of_the_controller_is_waited_for(host, controller, progress, waited):
    size = put_component(host)
    offer(host, controller, {"O1": agent_item("bmc.bin", party="Bmc", component=None), "U1": agent_item()},
          {"C1": component(size=size)}, {"O1": progress})
    # 30 s passes and the 5 minutes after a first 404 in about half a second and five seconds.
    result = tamsel(host, "-deploy", speed=60)
    assert "Wait for the component bmc.bin to be updated" in lines(result)
    assert patches(host, "O1") == []
    if waited == "completed":
        assert result.returncode == 0, result.stdout
        assert "Component [bmc.bin] deployment completed" in lines(result)
        assert len(bodies(host, "U1")) == 2 and len(installs(host)) == 1
    else:
        assert result.returncode == 1, result.stdout
        assert any("GET command for %sO1/ failed with return code 404" % QUEUE in line for line in lines(result))
        assert patches(host, "U1") == [] and installs(host) == []
    assert message_id(controller) == "OstrelQueuedUpdateCompleted"


def test_a_firmware_item_is_left_to_the_reboot(host, controller):
    offer(host, controller, {"F1": agent_item("bios.bin", party="Uefi", component=None)}, {})
    boots = host.boots()
    result = tamsel(host, "-deployreboot", speed=4)
    assert result.returncode == 0, result.stdout
    assert "Updating the component bios.bin requires reboot" in lines(result)
    assert "There is a Component exists in the Ostrel Repository which will be deployed by UEFI after a reboot." \
        in lines(result)
    assert patches(host, "F1") == [] and len(reboots(host)) == 1
    host.wait_for_reboot(boots)
    assert item(controller, "F1")["State"] == "Complete"       # the firmware applied it while booting
    # In mode ondemand nothing closes the walk after the reboot: the status names the command that does.
    status = tamsel(host, "-status")
    assert any(line.startswith("User Action Needed") and 'execute "deploy" command to complete them' in line
               for line in lines(status)), status.stdout
    again = tamsel(host, "-deploy")
    assert again.returncode == 0, again.stdout
    assert message_id(controller) == "OstrelQueuedUpdateCompleted" and len(reboots(host)) == 1


def test_a_reset_server_item_of_the_agent_reboots_and_ends_the_walk(host, controller):
    size = put_component(host)
    offer(host, controller, {"R1": agent_item(None, command="ResetServer", component=None), "U1": agent_item()},
          {"C1": component(size=size)})
    boots = host.boots()
    # -deploy: the agent may not reboot on its own, but the controller's request overrides that.
    result = tamsel(host, "-deploy", speed=4)
    assert "Processing Reset server request and overriding present Tamsel settings" in lines(result)
    complete = {"State": "Complete", "ResultLog": "!Tamsel!"}
    success = dict(complete, Result={"MessageId": "Success"})
    assert bodies(host, "R1") == [TAKEN, complete, success, success]
    assert len(reboots(host)) == 1
    host.wait_for_reboot(boots)
    assert patches(host, "U1") == []


# -- faults ----------------------------------------------------------------------------------------------

def test_a_download_cut_off_leaves_no_file_and_the_requeued_item_is_taken_again(host, controller):
    # Several chunks, so that the connection drops in the middle of the file.
    one_component(host, controller, "--padding", "12000")
    controller.control(op="fault", name="drop_connection", cmd=CMD_REPOSITORY, skip=2, count=0)
    result = tamsel(host, "-deploy")
    assert result.returncode == 1, result.stdout
    assert "Downloading component fw1.zip to staging directory failed" in lines(result)
    assert not host.exists(STAGING + "/fw1.zip")
    taken, failed = bodies(host, "U1")
    assert taken == TAKEN
    assert failed == {"State": "Exception", "ResultLog": TAKE_MARK, "Result": {"MessageId": "UpdateRepositoryUnavailable"}}
    assert installs(host) == []
    # The operator queues the item again; the next walk downloads it whole.
    controller.control(op="clear_faults")
    controller.control(op="task", id="U1", change={"State": "Pending"})
    again = tamsel(host, "-deploy")
    assert again.returncode == 0, again.stdout
    assert bodies(host, "U1")[-1]["Result"] == {"MessageId": "Success"} and len(installs(host)) == 1


UNREPORTED = "/opt/tamsel/vital/unreported_task_item.json"


def agent_pid(host):
    found = host.run(["pgrep", "-x", "tamsel"]).stdout.split()
    return int(found[0]) if found else None


@pytest.mark.parametrize("interruption", ["500 on Complete", "kill -9"])
def test_an_item_left_in_progress_is_closed_as_failed_and_not_installed_again(host, controller, interruption):
    one_component(host, controller)
    # Killed: the Complete PATCH is held long enough for the agent to be killed while it waits.
    controller.control(op="fault", name="redfish", path=QUEUE + "U1/", method="PATCH", state="Complete", status=500,
                       count=0, delay=60 if interruption == "kill -9" else 0)
    if interruption == "500 on Complete":
        tamsel(host, "-deploy")
        statuses = [status for _, status in patches(host, "U1")]
        assert statuses[0] == 200 and set(statuses[1:]) == {500}
    else:
        agent = simhost.command(host.root, [TAMSEL, "-deploy"], env=SANITIZER_ENV, speed=SPEED)
        process = subprocess.Popen(agent, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 120
        while len(patches(host, "U1")) < 2:
            assert time.monotonic() < deadline and process.poll() is None
            time.sleep(0.1)
        assert host.run(["kill", "-9", str(agent_pid(host))]).returncode == 0
        process.wait(timeout=30)
        # Killed before its result was kept on the host: the next walk cannot know the outcome.
        host.run(["rm", "-f", UNREPORTED])
    controller.control(op="clear_faults")
    assert item(controller, "U1")["State"] == "InProgress" and len(installs(host)) == 1
    again = tamsel(host, "-deploy")
    if interruption == "500 on Complete":
        # The result the controller refused was kept: the next walk reports it.
        assert again.returncode == 0, again.stdout
        assert bodies(host, "U1")[-1]["Result"] == {"MessageId": "Success"}
        assert item(controller, "U1")["State"] == "Complete" and len(installs(host)) == 1
        assert not host.exists(UNREPORTED)
        return
    assert again.returncode == 1, again.stdout
    assert bodies(host, "U1")[-1] == {"State": "Exception", "Result": {"MessageId": "UpdateFailed"}}
    assert item(controller, "U1")["State"] == "Exception" and len(installs(host)) == 1




# -- activation ------------------------------------------------------------------------------------------

PID_FILE = "/var/run/vmware/daemon-tamsel-tamsel.pid"


def test_activate_reboots_and_the_restarted_service_sees_the_new_boot_time(host, controller):
    one_component(host, controller, "--reboot", "--answers", "reboot-message")
    assert tamsel(host, "-deploy").returncode == 0
    assert message_id(controller) == "OstrelQueuedUpdateRebootRequired"
    # Then the service is installed as started, in mode autodeploy.
    controller.control(op="patch", path=ROOT_PAGE, body={"Mode": "autodeploy", "ServiceState": "Running"})
    host.describe(service_autostart=True)
    recorded = controller.page(ROOT_PAGE)["LastBootUptime"]
    boots = host.boots()
    result = tamsel(host, "-activate", "force", speed=4)
    assert result.returncode == 0, result.stdout
    assert "System is going to be rebooted in 60 seconds" in lines(result)
    host.wait_for_reboot(boots)
    wait_for(lambda: host.exists(PID_FILE), "the service to start again", 180)
    assert host.run(["kill", "-0", host.read(PID_FILE).strip()]).returncode == 0
    # Its automatic run finds the reboot done since the recorded boot time: the queue is completed.
    wait_for(lambda: message_id(controller) == "OstrelQueuedUpdateCompleted", "the walk after the reboot", 180)
    # The boot time before the reboot, read again under a sped-up clock: within a second or two of the record.
    kept = controller.page(ROOT_PAGE)["LastBootUptime"]
    stamp = "%Y%m%d%H%M%S"
    assert abs(time.mktime(time.strptime(kept, stamp)) - time.mktime(time.strptime(recorded, stamp))) <= 2, \
        (kept, recorded)
    again = tamsel(host, "-activate", "force")
    assert again.returncode == 1, again.stdout
    assert len(reboots(host)) == 1 and len(installs(host)) == 1


def on_terminal(host, argv, answer, speed=None, timeout=120):
    """Runs argv with a terminal for its input and output and types answer at the prompt."""
    master, slave = pty.openpty()
    process = subprocess.Popen(simhost.command(host.root, argv, dict(SANITIZER_ENV), speed), stdin=slave,
                               stdout=slave, stderr=subprocess.DEVNULL)
    os.close(slave)
    output, answered = b"", False
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            if not select.select([master], [], [], 1)[0]:
                continue
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's other side is closed
                break
            if not chunk:
                break
            output += chunk
            if not answered and b"[yes/no]:" in output:
                os.write(master, answer.encode() + b"\n")
                answered = True
        return process.wait(timeout=max(1, deadline - time.monotonic())), output.decode(errors="replace")
    finally:
        os.close(master)
        if process.poll() is None:
            process.kill()


def test_activate_asks_on_the_terminal_before_it_reboots(host, controller):
    one_component(host, controller, "--reboot", "--answers", "reboot-message")
    assert tamsel(host, "-deploy").returncode == 0
    code, output = on_terminal(host, [TAMSEL, "-activate"], "no")
    assert "proceed with reboot?[yes/no]:" in output and "Activate aborted" in output, output
    assert code == 1 and reboots(host) == []
    code, output = on_terminal(host, [TAMSEL, "-activate"], "yes")
    assert code == 0, output
    assert "System is going to be rebooted in 60 seconds" in output
    assert len(reboots(host)) == 1


@pytest.mark.parametrize("asked, other", [(QUEUE + "U1/", QUEUE + "U2/"), (REPOSITORY + "C1/", REPOSITORY + "C2/")],
                         ids=["item", "repository entry"])
def test_an_answer_for_another_item_or_entry_is_not_acted_on(host, controller, asked, other):
    first = put_component(host, "fw1.zip", "net-drv_2.1.0-1OEM_99.zip")
    second = put_component(host, "fw2.zip", "nic-fw_3.0.0-1OEM_99.zip")
    offer(host, controller, {"U1": agent_item("fw1.zip"), "U2": agent_item("fw2.zip", component="C2")},
          {"C1": component("fw1.zip", size=first),
           "C2": component("fw2.zip", name="NIC firmware", version="3.0.0", size=second)})
    controller.control(op="fault", name="redfish", method="GET", path=asked, status=200,
                       body=controller.page(other), count=0)
    tamsel(host, "-deploy")
    assert installs(host) == [] and patches(host, "U1") == [] and patches(host, "U2") == []
    assert (item(controller, "U1")["State"], item(controller, "U2")["State"]) == ("Pending", "Pending")
    assert "The read of %s was answered with the resource %s" % (asked, other.split("/")[-2]) in host.agent_logs("tamsel*.log")


def test_a_take_answered_late_is_judged_by_the_item_read_again(host, controller):
    one_component(host, controller)
    # Carried out at once, answered after the agent's time-out.
    controller.control(op="fault", name="redfish", method="PATCH", path=QUEUE + "U1/", state="InProgress",
                       delay=5)
    result = tamsel(host, "-deploy")
    assert result.returncode == 0, result.stdout
    assert len(installs(host)) == 1
    done = item(controller, "U1")
    assert (done["State"], done["Result"]) == ("Complete", {"MessageId": "Success"})
    assert "was not answered as done" in host.agent_logs("tamsel*.log")
