#!/usr/bin/python3
"""Demo step: the agent's service on a started host with the simulated controller, through its
first cycle: what it asked of the controller and what its pages there say. Usage: demoservice.py ROOT"""

import collections
import glob
import json
import os
import socket
import subprocess
import sys
import time

import simhost

TAMSEL = "/opt/tamsel/bin/tamsel"
PID_FILE = "/var/run/vmware/daemon-tamsel-tamsel.pid"
PAGES = ["/redfish/v1/systems/1/ulvaantamsel/", "/redfish/v1/systems/1/ulvaantamsel/settings/"]
FIRST_CYCLE_DONE = "PollingIntervalInMinutes="
# What the agent's pages say of its state, in one line: the members shown of each page.
PAGE_FACTS = (("Mode", "ServiceState", "OperationRequestor"), ("RequestStatus", "MessageID"))
# Beside the host root: the demo ends with what each step did, one line each.
OUTCOME = "demo-outcome.txt"
# Speed of the service's clock: its 5 s ticks and 2 s retries pass quickly.
SPEED = 20


def control(root, **request):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        fd = os.open(simhost.host_path(root, "/run/simhost"), os.O_RDONLY)
        try:
            s.connect("/proc/self/fd/%d/controller.ctl" % fd)
        finally:
            os.close(fd)
        s.sendall(json.dumps(request).encode() + b"\n")
        return json.loads(s.makefile().readline())


def service_log(root):
    text = ""
    for path in sorted(glob.glob(simhost.host_path(root, "/opt/tamsel/tmp/tamselservice_*.log"))):
        with open(path, errors="replace") as f:
            text += f.read()
    return text


def page_facts(root):
    """The agent's state as its pages on the controller tell it, in one line."""
    facts = []
    for path, names in zip(PAGES, PAGE_FACTS):
        page = control(root, op="resource", path=path)["resource"] or {}
        facts += ["%s %s" % (name, page.get(name) or "-") for name in names]
    return ", ".join(facts)


def tell_outcome(root, text):
    """One line of the demo's ending: what a step did."""
    with open(os.path.join(root, OUTCOME), "a") as outcome:
        outcome.write("- %s\n" % text)


def wait_for(condition, seconds=120):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            sys.exit("demo: the service did not get there in time")
        time.sleep(0.2)


def request_summary(root):
    """Requests by method and path, sessions counted as one path."""
    counts = collections.Counter()
    with open(simhost.host_path(root, "/run/simhost/controller-redfish.jsonl")) as f:
        for line in f:
            entry = json.loads(line)
            path = entry["path"]
            if "/SessionService/Sessions/" in path:
                path = "/redfish/v1/SessionService/Sessions/..."
            counts["%-6s %s" % (entry["method"], path)] += 1
    return counts


def first_cycle(root):
    """Runs the service until its first cycle has ended, then stops it with SIGTERM."""
    print("$ %s    (the service, its clock %d times faster)" % (TAMSEL, SPEED))
    service = subprocess.Popen(simhost.command(root, [TAMSEL], speed=SPEED), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    wait_for(lambda: FIRST_CYCLE_DONE in service_log(root))
    for line in service_log(root).splitlines():
        if "Mode of update is detected" in line or "auto mode is" in line:
            print("  log: " + line.split(" :: ")[-1])
    simhost.run(root, ["/bin/sh", "-c", "kill -TERM $(cat %s)" % PID_FILE])
    service.wait(timeout=60)
    print("  stopped; pid file %s" % ("left behind" if os.path.exists(simhost.host_path(root, PID_FILE))
                                      else "removed"))
    by_method = collections.Counter()
    for request, count in request_summary(root).items():
        by_method[request.split()[0]] += count
    served = ", ".join("%d %s" % (count, method) for method, count in sorted(by_method.items()))
    print("  the controller served %s; the agent's pages say: %s\n" % (served, page_facts(root)))
    tell_outcome(root, "The service's first cycle registered the agent with the controller (%s) and ended on "
                       "SIGTERM." % served)


if __name__ == "__main__":
    first_cycle(os.path.abspath(sys.argv[1]))
