"""The simulated host itself: isolation, lifetime, syslog capture, time speed-up."""

import os
import random
import socket
import subprocess
import threading
import time

from test_service import wait_for


def test_two_hosts_in_parallel_do_not_see_each_other(make_host):
    a, b = make_host(), make_host()
    results = {}

    def mark(name, host):
        results[name] = host.run("echo %s > /tmp/mark; sleep 30 > /dev/null 2>&1 & echo $! > /tmp/sleeper; "
                                 "cat /tmp/mark; ls /opt/tamsel" % name)

    threads = [threading.Thread(target=mark, args=(n, h)) for n, h in (("a", a), ("b", b))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results["a"].stdout.startswith("a\n") and results["b"].stdout.startswith("b\n")
    assert a.read("/tmp/mark") == "a\n" and b.read("/tmp/mark") == "b\n"
    # Each host sees only its own sleeper.
    for host in (a, b):
        ps = host.run("ps -eo pid=,comm=").stdout.split("\n")
        sleepers = [line.split()[0] for line in ps if line.strip().endswith("sleep")]
        assert sleepers == [host.read("/tmp/sleeper").strip()]


def _sleepers(seconds):
    """Build-machine pids of every `sleep <seconds>` process."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if f.read() == b"sleep\0%d\0" % seconds:
                    found.append(pid)
        except OSError:
            pass
    return found


def test_process_outlives_its_command_until_stop(host):
    import simhost

    seconds = random.randrange(100000, 999999)
    host.run("setsid sleep %d > /dev/null 2>&1 < /dev/null &" % seconds)
    # The shell returns before the detached child has become the sleep.
    wait_for(lambda: _sleepers(seconds), "the detached sleep")
    pid = host.run("pgrep -x sleep").stdout.strip()
    assert pid and host.run(["kill", "-0", pid]).returncode == 0
    assert len(_sleepers(seconds)) == 1
    simhost.stop(host.root)
    assert _sleepers(seconds) == []
    simhost.start(host.root)


def test_syslog_record_lands_in_capture(host):
    assert host.run(["logger", "-t", "auditLog", "-p", "local1.info", "installed x"]).returncode == 0
    deadline = time.monotonic() + 5
    while not any("installed x" in line for line in host.syslog()):
        assert time.monotonic() < deadline
        time.sleep(0.05)
    record = next(line for line in host.syslog() if "installed x" in line)
    assert record.startswith("<142>") and "auditLog" in record


def test_faketime_speeds_up_sleep(host):
    start = time.monotonic()
    assert host.run(["sleep", "5"], speed=20).returncode == 0
    assert time.monotonic() - start < 3


def test_stand_ins_follow_the_description(host):
    assert host.run(["vmware", "-v"]).stdout == "VMware ESXi 7.0.3 build-19193900\n"
    assert "f1e2:3e04" in host.run(["lspci", "-p"]).stdout
    host.describe(controller=False, esxi_version="6.7.0")
    devices = host.run(["lspci", "-p"]).stdout
    assert "f1e2:3e04" not in devices and len(devices.splitlines()) >= 7
    assert host.run(["vmware", "-v"]).stdout.startswith("VMware ESXi 6.7.0 ")


def test_controller_lives_and_ends_with_the_host(host, controller):
    import simhost

    nodes = host.run("ls /vmfs/devices/char/vmkdriver").stdout.split()
    assert "ulvaanostrel-d0ccb0" in nodes and len(nodes) == 8
    assert controller.control(op="set", key="generation", value=5)["ok"]
    simhost.stop(host.root)
    simhost.start(host.root)
    assert host.run("ls /vmfs/devices/char/vmkdriver").stdout.split() == nodes  # sockets stay, nobody listens
    assert host.run(["/usr/bin/python3", "-c", "import socket,sys; s=socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET); "
                     "s.connect('/vmfs/devices/char/vmkdriver/ulvaanostrel-d0ccb0')"]).returncode != 0


SEALED_PROBE = """
import socket
own = socket.socket()
own.bind(("127.0.0.1", 443))          # the host's own loopback, every port its processes'
own.listen()
socket.create_connection(("127.0.0.1", 443)).close()
try:
    socket.create_connection(("127.0.0.1", %d), timeout=2)
    print("reached the build machine")
except OSError:
    print("sealed")
"""


def test_host_is_sealed_from_the_build_machine(host):
    outside = socket.socket()
    outside.bind(("127.0.0.1", 0))
    outside.listen()
    with outside:
        probe = host.run(["/usr/bin/python3", "-c", SEALED_PROBE % outside.getsockname()[1]])
    assert probe.stdout == "sealed\n", probe.stderr
    assert host.run(["/usr/bin/mount", "-o", "remount,rw", "/usr"]).returncode != 0
    assert host.run("touch /tmp/x; /usr/bin/mount --bind /tmp/x /etc/hostname").returncode != 0
    # Files, ownership and signals: CAP_CHOWN .. CAP_KILL, nothing else.
    status = host.run("cat /proc/self/status").stdout
    capabilities = dict(line.split(":\t") for line in status.splitlines() if line.startswith("Cap"))
    assert capabilities["CapEff"] == capabilities["CapBnd"] == "000000000000003f"
    assert host.run("touch /tmp/owned && chown 1000:1000 /tmp/owned && sleep 30 & kill $!").returncode == 0


def test_failed_runs_keep_only_the_newest_few_roots(tmp_path):
    import simhost

    roots = [simhost.create(str(tmp_path / ("host-%d" % i))) for i in range(simhost.KEPT_ROOTS + 2)]
    simhost.create(str(tmp_path / "in-use"))
    for root in roots:
        simhost.keep(root)
    assert sorted(os.listdir(tmp_path)) == sorted(["in-use"] + [os.path.basename(r) for r in roots[2:]])


def test_a_passing_run_leaves_no_root_a_failing_one_keeps_it():
    import simhost

    marker = "run-%d\n" % random.randrange(1 << 30)
    base = simhost.hosts_dir()

    def marked_roots():
        found = []
        for name in os.listdir(base):
            try:
                with open(os.path.join(base, name, "tmp", "marker")) as f:
                    if f.read() == marker:
                        found.append(os.path.join(base, name))
            except OSError:
                pass
        return found

    for status in (0, 3):
        done = subprocess.run([os.path.join(simhost.REPO, "sim", "host"), "test", "--", "sh", "-c",
                               "printf '%s' > /tmp/marker; exit %d" % (marker, status)],
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == status
        assert len(marked_roots()) == (status != 0), done.stderr
    for root in marked_roots():
        simhost.remove(root)


def test_a_program_named_from_the_checkout_runs_as_written():
    import simhost

    host_tool = os.path.join(simhost.REPO, "sim", "host")
    for folder, program in ((simhost.REPO, "sim/bin/vmware"), (os.path.join(simhost.REPO, "sim"), "./bin/vmware")):
        done = subprocess.run([host_tool, "test", "--", program, "-v"], cwd=folder, capture_output=True, text=True,
                              timeout=60)
        assert (done.returncode, done.stdout) == (0, "VMware ESXi 7.0.3 build-19193900\n"), done.stderr
    # Elsewhere a relative name means what it means inside the host.
    done = subprocess.run([host_tool, "test", "--", "sim/bin/vmware"], cwd="/", capture_output=True, text=True,
                          timeout=60)
    assert done.returncode != 0
    for line in done.stderr.splitlines():
        if line.startswith("host root kept: "):
            simhost.remove(line.split(": ", 1)[1])
