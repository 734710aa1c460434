#!/usr/bin/python3
"""Demo step: the controller's update task queue carried out by the agent's service in mode
"autodeployreboot": an item of the controller itself, a software component that needs a reboot and
a firmware component that the host's firmware applies at the reboot. Prints the items' states as
they change, the reboot, and what the controller holds at the end. Usage: demoqueue.py ROOT"""

import os
import subprocess
import sys
import time

import simhost
from demoservice import PAGES, SPEED, control, page_facts, service_log, tell_outcome

TAMSEL = "/opt/tamsel/bin/tamsel"
MAKEBUNDLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "makebundle.py")
QUEUE = "/redfish/v1/UpdateService/UpdateTaskQueue/"
REPOSITORY = "/redfish/v1/UpdateService/ComponentRepository/"
STORE = "/var/simrepository"
DONE = "OstrelQueuedUpdateCompleted"
# What the service's log tells of the walks, before and after the reboot.
TOLD = ("Mode of update is detected", "Wait for the component", "deployment completed", "requires reboot",
        "deployed by UEFI after a reboot", "System is going to be rebooted", "Requested reboot is already performed")
ITEMS = {
    "O1": {"Filename": "ostrel-fw.bin", "State": "Pending", "UpdatableBy": ["Bmc"], "Command": "ApplyUpdate"},
    "S1": {"Filename": "nic-driver.zip", "State": "Pending", "UpdatableBy": ["RuntimeAgent"],
           "Command": "ApplyUpdate", "Component": REPOSITORY + "C1/"},
    "F1": {"Filename": "bios.bin", "State": "Pending", "UpdatableBy": ["Uefi"], "Command": "ApplyUpdate"},
}


def ask(root, **request):
    reply = control(root, **request)
    if not reply.get("ok"):
        sys.exit("demo: the controller refused %s: %s" % (request, reply.get("error")))
    return reply


def resource(root, path):
    return ask(root, op="resource", path=path)["resource"] or {}


def offer(root):
    """The queue, the software component's repository entry and its file."""
    simhost.run(root, ["/usr/bin/python3", MAKEBUNDLE, STORE + "/nic-driver.zip", "--installable",
                       "net-drv_2.1.0-1OEM_99.zip", "--reboot", "--answers", "reboot-message"], check=True)
    size = os.path.getsize(simhost.host_path(root, STORE + "/nic-driver.zip"))
    ask(root, op="set", key="repository", value={"nic-driver.zip": {"file": STORE + "/nic-driver.zip"}})
    ask(root, op="set", key="components", value={"C1": {
        "Filename": "nic-driver.zip", "Name": "NIC driver", "Version": "2.1.0", "UpdatableBy": ["RuntimeAgent"],
        "SizeBytes": size}})
    ask(root, op="set", key="update_tasks", value=ITEMS)
    # The controller carries out its own item while the agent waits for it.
    ask(root, op="set", key="task_progress", value={"O1": [
        {"after": 1, "State": "InProgress"}, {"after": 5, "State": "Complete", "Result": {"MessageId": "Success"}}]})


class Watch:
    """Prints the items' states and the host's boots as they change."""

    def __init__(self, root):
        self.root, self.start, self.seen = root, time.monotonic(), {}
        self.first_boot = self.boots = simhost.read_description(root)["boot_count"]

    def say(self, text):
        print("  %6.1f s  %s" % (time.monotonic() - self.start, text))

    def look(self):
        for task_id, filename in ((i, item["Filename"]) for i, item in ITEMS.items()):
            item = resource(self.root, QUEUE + task_id)
            state = (item.get("State"), (item.get("Result") or {}).get("MessageId"))
            if self.seen.get(task_id) != state:
                self.say("%s %-15s %s%s" % (task_id, filename, state[0], " (%s)" % state[1] if state[1] else ""))
                self.seen[task_id] = state
        boots = simhost.read_description(self.root)["boot_count"]
        if boots != self.boots:
            self.say("the host has rebooted; its init starts the agent's service again")
            self.boots = boots
        message = resource(self.root, PAGES[1]).get("MessageID")
        if self.seen.get("MessageID") != message:
            self.say("MessageID %s" % message)
            self.seen["MessageID"] = message
        return self.boots > self.first_boot and message == DONE


def run(root):
    offer(root)
    # The service's first cycle registered the agent; the administrator now sets its mode with the
    # agent's own command and installs the service as started.
    print("$ tamsel -set mode=autodeployreboot")
    set_mode = simhost.run(root, [TAMSEL, "-set", "mode=autodeployreboot"], speed=SPEED, capture_output=True,
                           text=True)
    print(set_mode.stdout, end="")
    if set_mode.returncode != 0:
        sys.exit("demo: tamsel -set failed: %s" % set_mode.stderr)
    desc = simhost.read_description(root)
    desc["service_autostart"] = True
    simhost.write_description(root, desc)
    print("The controller's queue: O1 for the controller itself, S1 a software component that needs a reboot,")
    print("F1 a firmware component. The service, in mode autodeployreboot and its clock %d times faster" % SPEED)
    print("until the reboot, walks it:")
    subprocess.Popen(simhost.command(root, [TAMSEL], speed=SPEED), stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    watch = Watch(root)
    deadline = time.monotonic() + 600
    while not watch.look():
        if time.monotonic() > deadline:
            sys.exit("demo: the walk did not end in time")
        time.sleep(0.2)
    print("\nWhat the service's log tells of it:")
    for line in service_log(root).splitlines():
        if any(text in line for text in TOLD):
            print("  " + line.split(" :: ")[-1].strip())
    states = ", ".join("%s %s" % (task_id, resource(root, QUEUE + task_id).get("State")) for task_id in ITEMS)
    print("\nThe controller's queue now: %s; the agent's pages say: %s\n" % (states, page_facts(root)))
    tell_outcome(root, "The service walked the controller's queue in mode autodeployreboot, through one reboot: "
                       "%s, MessageID %s." % (states, resource(root, PAGES[1]).get("MessageID")))


if __name__ == "__main__":
    run(os.path.abspath(sys.argv[1]))
