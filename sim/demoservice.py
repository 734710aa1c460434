#!/usr/bin/python3
"""Demo step: the agent's service on a started host with the simulated controller, through its
first cycle: what it asked of the controller and the pages it left there. Usage: demoservice.py ROOT"""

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
    print("\nRequests the controller served:")
    for request, count in sorted(request_summary(root).items(), key=lambda item: item[0][7:]):
        print("  %3d  %s" % (count, request))
    for path in PAGES:
        print("\nThe agent's page %s:" % path)
        print(json.dumps(control(root, op="resource", path=path)["resource"], indent=2, sort_keys=True))
    print()


if __name__ == "__main__":
    first_cycle(os.path.abspath(sys.argv[1]))
