"""A controller whose texts each hold a line break, a forged record, an escape sequence and a
bell: the agent's log keeps one record per line and neither the log nor the console carries the
control characters."""

import subprocess

import simhost
import test_service
from conftest import SANITIZER_ENV
from test_queued import ROOT_PAGE, SETTINGS_PAGE, TAMSEL, agent_item, bodies, component, offer, put_component, tamsel

FORGED = "FORGED 2026-01-01 ERROR forged record"
HOSTILE = "\n" + FORGED + "\x1b[2J\x1b]0;title\x07\x07"
CONTROL = ("\x1b", "\x07")


def hostile(text):
    return text + HOSTILE


def assert_clean(text, where):
    assert not any(c in text for c in CONTROL), where + ": " + repr(text[:3000])
    assert not any(line.startswith(FORGED) for line in text.splitlines()), where


def test_a_hostile_controller_forges_no_record_and_moves_no_cursor(host, controller):
    size = put_component(host)
    entry = component(size=size, Name=hostile("NIC driver"), Version=hostile("2.1.0"), Description=hostile("driver"),
                      Criticality=hostile("Optional"), Activates=hostile("Immediately"))
    tasks = {"O1": agent_item(hostile("bmc.bin"), party="Bmc", component=None, Name=hostile("bmc")),
             "U1": agent_item(hostile("fw1.zip"), Name=hostile("nic"))}
    offer(host, controller, tasks, {"C1": entry},
          {"O1": [{"after": 1, "State": "Complete", "Result": {"MessageId": hostile("Success")}}]})
    # The agent's pages' free texts.
    controller.control(op="patch", path=ROOT_PAGE, body={
        "LastOperationTime": hostile("None"), "TamselCompName": hostile("tamsel"), "ID": hostile("UlvaanTamsel")})
    controller.control(op="patch", path=SETTINGS_PAGE, body={"MessageID": hostile("None")})
    deploy = tamsel(host, "-deploy", speed=60)
    assert deploy.returncode == 0, deploy.stdout
    _, done = bodies(host, "U1")
    assert done["State"] == "Complete"
    queued = tamsel(host, "-status")
    assert queued.returncode == 0, queued.stdout
    # One cycle of the service in an automatic mode, which walks a new queue; the service the
    # first command started gives way to one whose console is seen.
    assert tamsel(host, "-stop").returncode == 0
    runs = test_service.service_log(host).count(test_service.FIRST_RUN_DONE)
    controller.control(op="patch", path=ROOT_PAGE, body={"Mode": "autodeploy"})
    controller.control(op="set", key="update_tasks", value={
        "U2": agent_item(hostile("pause"), command="Wait", component=None, Name=hostile("pause"))})
    service = subprocess.Popen(simhost.command(host.root, [TAMSEL, "/svc"], env=SANITIZER_ENV, speed=20),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        test_service.wait_for_log(host, test_service.FIRST_RUN_DONE, runs + 1)
    finally:
        test_service.terminate(host, service)
    assert "Number of entries in the task queue is 1" in test_service.service_log(host)
    assert [body["State"] for body in bodies(host, "U2")] == ["InProgress", "Complete"]
    # The manager's pages come last: with them the manager takes the host over.
    controller.control(op="set", key="server_settings", value={
        "firmwaredriverbaselinesettings": {"EnableOstrelQueuedUpdates": True, "BaselineUri": hostile("/baseline"),
                                           "InstallType": hostile("Full"), "InstallState": {"State": "Idle"},
                                           "ApplianceUri": hostile("https://manager")},
        "tasksettings": {"TaskSettings": [{"TaskName": hostile("Bios"), "TaskState": hostile("Idle")}]}})
    status = tamsel(host, "-status")
    settings = tamsel(host, "-status", "serversettings")
    assert status.returncode == 0, status.stdout
    shown = {"-deploy": deploy.stdout, "-status": queued.stdout, "service": service.stdout.read(),
             "-status, managed": status.stdout, "-status serversettings": settings.stdout}
    for name, text in shown.items():
        assert_clean(text, name)
    assert_clean(host.agent_logs("tamsel*.log"), "log")


RAW_CONTROL = ("\x1b", "\x07", "\r")


def test_settings_commands_show_and_log_a_hostile_reboot_message_escaped(host, controller):
    # The controller's reboot message, then a settings file's, reach the console and the log of
    # every later command that lists the settings.
    message = "Rebooting" + HOSTILE + "\r[ERROR] :: " + FORGED
    assert tamsel(host, "-status", speed=20).returncode == 0
    controller.control(op="patch", path=SETTINGS_PAGE, body={
        "RebootOptions": {"Action": "IfNeeded", "DelaySeconds": 60, "RebootMessage": message}})
    shown = {}
    for words in (["-status"], ["-set", "pollingintervalinminutes=9"], ["-exportconfig", "/tmp/t/out.dat"]):
        shown[" ".join(words)] = tamsel(host, *words, speed=20).stdout
    host.write("/tmp/t/in.dat", "[<POLLINGINTERVALINMINUTES>]\n12\n[<REBOOTMESSAGE>]\nRebooting\x1b]0;title\x07 now"
                                "\r[ERROR] :: " + FORGED + "\n")
    imported = tamsel(host, "-importconfig", "/tmp/t/in.dat", speed=20)
    shown["-importconfig"] = imported.stdout
    shown["-set after the import"] = tamsel(host, "-set", "pollingintervalinminutes=10", speed=20).stdout
    for name, text in shown.items():
        assert not any(c in text for c in RAW_CONTROL), name + ": " + repr(text)
        assert not any(line.startswith(FORGED) for line in text.splitlines()), name + ": " + repr(text)
    log = host.agent_logs("tamsel*.log")
    assert not any(c in log for c in RAW_CONTROL)
    assert not any(line.startswith(("[ERROR] :: " + FORGED, FORGED)) for line in log.splitlines())
