"""The simulated host's reboot, run inside the host: detached by the esxcli stand-in, which hands
over the delay in real seconds, or at once by `sim/host reboot`.

Every process of the host ends but the sandbox's own, the host's init and the simulated
controller, which belongs to the machine, not to the host; /tmp and /var/run are emptied as the
ramdisks they are on a host; everything else stays. The controller is told of the reset (its firmware
items apply), the new boot time is recorded, the agent's service starts as the host's init
starts it when it was installed as started, and the boot count goes up last: a waiter that sees it
sees a finished boot.
"""

import argparse
import os
import shutil
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin"))
import _standin  # noqa: E402

GRACE_SECONDS = 3
RAMDISKS = ("/tmp", "/var/run")
# Made again by the host's init at every boot.
BOOT_DIRECTORIES = ("/var/run/vmware",)
SERVICE = ["/opt/tamsel/bin/tamsel"]


def spared():
    """The sandbox's pid 1, the host's init (its pid in "ready"), the controller and this process."""
    pids = {1, os.getpid()}
    for name in ("ready", "controller.ready"):
        try:
            with open(os.path.join(_standin.SIMHOST_DIR, name)) as f:
                pids.add(int(f.read()))
        except (OSError, ValueError):
            pass
    return pids


def living(spare):
    """The host's processes but the spared ones; zombies have ended already."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in spare:
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if state != "Z":
            pids.append(int(name))
    return pids


def signal_all(pids, number):
    for pid in pids:
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass


def end_processes():
    spare = spared()
    signal_all(living(spare), signal.SIGTERM)
    deadline = time.monotonic() + GRACE_SECONDS
    while living(spare) and time.monotonic() < deadline:
        time.sleep(0.05)
    # Again and again: a process may still fork while it is killed.
    while living(spare):
        signal_all(living(spare), signal.SIGKILL)
        time.sleep(0.05)


def mount_points():
    with open("/proc/self/mountinfo") as f:
        return {line.split()[4].encode().decode("unicode_escape") for line in f}


def empty(directory, mounts):
    """Removes what directory holds but the sandbox's mount points (a repository below /tmp is one)
    and the directories leading to them."""
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        if path in mounts:
            continue
        if any(mount.startswith(path + "/") for mount in mounts):
            empty(path, mounts)
        elif os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)


def reset_seen_by_controller():
    """The controller sees the host's reset: firmware items it holds apply while the host boots,
    before the host's own services start. A host without a controller has nothing to tell."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as control:
            control.settimeout(10)
            control.connect(os.path.join(_standin.SIMHOST_DIR, "controller.ctl"))
            control.sendall(b'{"op": "host_reset"}\n')
            control.makefile().readline()
    except OSError:
        pass


def boot():
    for directory in BOOT_DIRECTORIES:
        os.makedirs(directory, exist_ok=True)
    reset_seen_by_controller()
    _standin.update_description(lambda d: d.update(boot_time=time.time()))
    if _standin.description().get("service_autostart") and os.path.exists(SERVICE[0]):
        _standin.detach(SERVICE)
    _standin.update_description(lambda d: d.update(boot_count=d.get("boot_count", 0) + 1))


def main():
    parser = argparse.ArgumentParser(prog="hostreboot")
    parser.add_argument("--delay", type=float, default=0.0, help="real seconds before the reboot")
    time.sleep(parser.parse_args().delay)
    end_processes()
    mounts = mount_points()
    for directory in RAMDISKS:
        empty(directory, mounts)
    boot()


if __name__ == "__main__":
    main()
