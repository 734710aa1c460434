#!/usr/bin/python3
"""Demo step: the engine road, on the host the queued road left. A bundle medium goes into the
controller's virtual DVD and the agent, on demand, stages it, has the update engine install the
applicable component and reboots the host; its next start settles what the deploy left and VERIFY
activates the component. The engine's reports drive the results. Usage: demoengine.py ROOT BUILD"""

import os
import pathlib
import sys
import tempfile

import simhost
from demoqueue import TAMSEL, ask, resource
from demoservice import PAGES, PID_FILE, SPEED, tell_outcome, wait_for
from enginebundle import (BASELINE_URI, DEPLOYED, ISO, NEWER, SCENARIO, engine_env, hide_queue_items, lay_out_bundle,
                          one_component_runs, write_iso)

INVENTORY_PAGE = "/redfish/v1/systems/1/ulvaantamsel/systeminventory/"
MARKER = "/usr/local/tamsel/tamsel_recovery.dat"
# Out of /tmp, a ramdisk: VERIFY runs the staged engine after the reboot.
STAGING = "/opt/tamsel/tmp/stagingdirectory"


def tamsel(root, *words):
    print("$ tamsel " + " ".join(words))
    result = simhost.run(root, [TAMSEL] + list(words), env=engine_env(), speed=SPEED, capture_output=True,
                         text=True)
    for line in result.stdout.splitlines():
        print("  " + line)
    if result.returncode != 0:
        sys.exit("demo: tamsel %s ended with %d: %s" % (" ".join(words), result.returncode, result.stderr))


def stop_service(root):
    """The administrator takes the service off the host: it is no longer started at boot."""
    desc = simhost.read_description(root)
    desc["service_autostart"] = False
    simhost.write_description(root, desc)
    pid_file = simhost.host_path(root, PID_FILE)
    if os.path.exists(pid_file):
        simhost.run(root, ["/bin/sh", "-c", "kill -TERM $(cat %s)" % PID_FILE])
        wait_for(lambda: not os.path.exists(pid_file))


def offer_bundle(root, build):
    with tempfile.TemporaryDirectory() as tree:
        lay_out_bundle(pathlib.Path(tree), NEWER, os.path.join(build, "keystore", "private"))
        write_iso(simhost.host_path(root, ISO), pathlib.Path(tree))
    with open(simhost.host_path(root, SCENARIO), "w") as scenario:
        scenario.write(one_component_runs(deploy=DEPLOYED))


def show_results(root):
    """Prints the request's state and each component's result; returns them in one line."""
    settings = resource(root, PAGES[1])
    results = ["RequestStatus %s" % settings.get("RequestStatus")] + [
        "%s %s" % (component.get("ComponentFileName"), component.get("DeploymentResult"))
        for component in resource(root, INVENTORY_PAGE).get("ComponentInventory", [])]
    print("  RequestStatus %s, MessageID %s" % (settings.get("RequestStatus"), settings.get("MessageID")))
    for result in results[1:]:
        print("  " + result.replace(" ", ": ", 1))
    print("  recovery file %s" % ("present" if os.path.exists(simhost.host_path(root, MARKER)) else "absent"))
    return ", ".join(results)


def boots(root):
    return simhost.read_description(root)["boot_count"]


def run(root, build):
    print("The engine road: a bundle medium in the controller's virtual DVD, the agent on demand.")
    stop_service(root)
    offer_bundle(root, build)
    # The queued road's items are done with; a baseline is taken only on an empty queue.
    ask(root, op="set", key="update_tasks", value={})
    tamsel(root, "-set", "mode=ondemand")
    tamsel(root, "-set", "baselineuri=" + BASELINE_URI)
    tamsel(root, "-set", "stagingdirectory=" + STAGING)
    hide_queue_items(lambda **request: ask(root, **request))
    tamsel(root, "-stage")
    before = boots(root)
    tamsel(root, "-deployreboot")
    print("After the engine's deploy, before the reboot:")
    show_results(root)
    wait_for(lambda: boots(root) > before, 60)
    print("\nThe host has rebooted; the agent's next start settles the deploy, then verifies:")
    tamsel(root, "-verify")
    tell_outcome(root, "On demand, the agent staged the bundle medium, the update engine installed it, the host "
                       "rebooted and VERIFY activated it: %s." % show_results(root))
    print()


if __name__ == "__main__":
    run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
