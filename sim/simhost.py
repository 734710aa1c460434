"""The simulated ESXi host: a host root directory plus a bubblewrap sandbox that
shows it at the paths the agent expects.

A host lives in a root directory on the build machine. `start` launches a
sandbox whose pid 1 is sim/hostinit.py; every later command enters that
sandbox's mount and pid namespaces with nsenter, so processes started by one
command outlive it until `stop`.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from enginebundle import engine_env

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIM_BIN = os.path.join(REPO, "sim", "bin")
PYTHON = "/usr/bin/python3"
MULTIARCH = "/usr/lib/x86_64-linux-gnu"

DEFAULT_DESCRIPTION = {
    "esxi_version": "7.0.3",
    "esxi_build": "19193900",
    "controller": True,
    "free_kib": 104857600,
    "vibs": {"ostrel": "1.0.0"},
    "components": {},
    "rpm": {},
    "boot_count": 1,
    "maintenance_mode": True,
    "service_autostart": False,
}

# A fresh host has been up 1 day, 1 hour, 1 minute and 1 second.
CREATED_UPTIME = 90061

# In-host path -> directory below the host root that is bound there.
BINDS = [
    ("/opt", "opt"),
    ("/tmp", "tmp"),
    ("/var", "var"),
    ("/usr/local/tamsel", "usr/local/tamsel"),
    ("/usr/lib64", "usr/lib64"),
    ("/vmfs", "vmfs"),
    ("/media", "media"),
    # Where the offline road finds its boot medium.
    ("/mnt", "mnt"),
    ("/proc/sys/dev", "proc-sys-dev"),
    ("/sys/block", "sys-block"),
    ("/run/simhost", "sim"),
    ("/etc", "etc"),
]

# The build machine's /etc, seen through links from the host's own /etc, so tests
# can add files there (a CA file, say) without touching the real one.
SYSTEM_ETC = "/run/sysetc"

# Links the loader and the crypto search expect in /usr/lib64.
LIB64_LINKS = {
    "ld-linux-x86-64.so.2": MULTIARCH + "/ld-linux-x86-64.so.2",
    "libcrypto.so.3": MULTIARCH + "/libcrypto.so.3",
    "libcrypto.so": MULTIARCH + "/libcrypto.so.3",
    "libssl.so.3": MULTIARCH + "/libssl.so.3",
    "libssl.so": MULTIARCH + "/libssl.so.3",
}

BASE_PATH = SIM_BIN + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

# An administrator's shell: the agent and the shell's own sim commands on PATH, and the simulated
# update engine told where its scenario and log are.
SHELL_BIN = os.path.join(REPO, "sim", "shell")
SHELL_ENV = dict(engine_env(), PATH="/opt/tamsel/bin:" + SHELL_BIN + ":" + BASE_PATH)
# Where a shell's host keeps the build's private keystore, to sign the bundle media it offers.
SHELL_KEYSTORE = "/run/simhost/keystore"

# What a root agent needs inside the host: files, ownership and signals. Nothing to mount, load
# modules or administer the network with.
CAPABILITIES = ("chown", "dac_override", "dac_read_search", "fowner", "fsetid", "kill")

# What a reboot takes once it ends the host's processes: their grace time, then the boot.
REBOOT_SECONDS = 30

# Failed tests keep their host roots for inspection; only the newest few stay.
KEPT_ROOTS = 5
KEPT_MARK = os.path.join("sim", "kept")


class HostError(Exception):
    pass


def host_path(root, path):
    """The build-machine path of an in-host path."""
    path = os.path.normpath(path)
    for inside, below in sorted(BINDS, key=lambda b: -len(b[0])):
        if path == inside or path.startswith(inside + "/"):
            return os.path.join(root, below, os.path.relpath(path, inside))
    raise HostError("%s is not a path of the host root" % path)


def _state_file(root):
    return os.path.join(root, "sim", "state.json")


def create(root, agent=None, description=None, daemon_script=True):
    os.makedirs(root, exist_ok=True)
    for _, below in BINDS:
        os.makedirs(os.path.join(root, below), exist_ok=True)
    os.chmod(os.path.join(root, "tmp"), 0o1777)
    # As the installer leaves it: the agent's scratch directory is private.
    os.makedirs(os.path.join(root, "opt", "tamsel", "tmp"), mode=0o700, exist_ok=True)
    for sub in ("var/run/vmware", "var/log", "opt/tamsel/bin",
                "vmfs/devices/char/vmkdriver", "vmfs/devices/char/mem", "proc-sys-dev/cdrom"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    info = os.path.join(root, "proc-sys-dev", "cdrom", "info")
    if not os.path.exists(info):
        with open(info, "w") as f:
            f.write("CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\n")
    etc = os.path.join(root, "etc")
    # The real rpm keeps the host's package database (signing keys too) below the host's /var.
    os.makedirs(os.path.join(etc, "rpm"), exist_ok=True)
    with open(os.path.join(etc, "rpm", "macros"), "w") as f:
        f.write("%_dbpath /var/lib/rpm\n")
    for name in os.listdir("/etc"):
        if not os.path.lexists(os.path.join(etc, name)):
            os.symlink(os.path.join(SYSTEM_ETC, name), os.path.join(etc, name))
    lib64 = os.path.join(root, "usr", "lib64")
    for name, target in LIB64_LINKS.items():
        link = os.path.join(lib64, name)
        if not os.path.lexists(link):
            os.symlink(target, link)
    desc = dict(DEFAULT_DESCRIPTION, boot_time=time.time() - CREATED_UPTIME)
    desc.update(description or {})
    write_description(root, desc)
    for name in ("syslog.log", "calls.jsonl"):
        open(os.path.join(root, "sim", name), "a").close()
    if agent:
        install_agent(root, agent, daemon_script)
    return root


def write_description(root, desc):
    # One key per line, so the shell stand-ins can read scalars with sed.
    with open(os.path.join(root, "sim", "host.json"), "w") as f:
        f.write("{\n" + ",\n".join(" %s: %s" % (json.dumps(k), json.dumps(v))
                                 for k, v in desc.items()) + "\n}\n")


def read_description(root):
    with open(os.path.join(root, "sim", "host.json")) as f:
        return json.load(f)


def install_agent(root, agent, daemon_script=True):
    # A copy, not a link: the agent finds its data directory beside its own real path.
    shutil.copy2(agent, os.path.join(root, "opt", "tamsel", "bin", "tamsel"))
    if daemon_script:
        # Its presence registers the service with the host's daemon control.
        open(os.path.join(root, "opt", "tamsel", "bin", "tamseld.sh"), "a").close()
    data = os.path.join(REPO, "data")
    if os.path.isdir(data):
        shutil.copytree(data, os.path.join(root, "opt", "tamsel", "data"), dirs_exist_ok=True)


def _bwrap_args(root):
    # Its own network namespace with only loopback: servers of parallel hosts never meet.
    args = ["bwrap", "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-net",
            "--hostname", "esxhost", "--cap-drop", "ALL"]
    for capability in CAPABILITIES:
        args += ["--cap-add", "CAP_" + capability.upper()]
    args += ["--tmpfs", "/"]
    for entry in sorted(os.listdir("/usr")):
        if entry not in ("local", "lib64"):
            args += ["--ro-bind", "/usr/" + entry, "/usr/" + entry]
    for link, target in (("/bin", "usr/bin"), ("/lib", "usr/lib"), ("/sbin", "usr/sbin"),
                         ("/lib64", "usr/lib64")):
        args += ["--symlink", target, link]
    args += ["--proc", "/proc", "--dev", "/dev", "--dir", "/root", "--dir", "/run", "--dir", "/sys",
             "--dir", "/usr/local", "--ro-bind", "/etc", SYSTEM_ETC]
    for inside, below in BINDS:
        args += ["--bind", os.path.join(root, below), inside]
    description = read_description(root)
    # Files of the build machine the host must not have (a development link, say): their
    # directories get a throw-away layer on top, in which start removes them.
    for directory in sorted({os.path.dirname(path) for path in description.get("hidden_files", [])}):
        args += ["--overlay-src", directory, "--tmp-overlay", directory]
    # A directory with a small file system of its own (a full disk at a place of the test's
    # choosing); it starts empty and lives as long as the host runs.
    for inside, kib in sorted(description.get("small_filesystems", {}).items()):
        args += ["--perms", "0700", "--size", str(int(kib) * 1024), "--tmpfs", inside]
    args += ["--ro-bind", REPO, REPO, "--chdir", "/"]
    return args


def start(root):
    if os.path.exists(_state_file(root)):
        raise HostError("host %s is already started" % root)
    ready = os.path.join(root, "sim", "ready")
    if os.path.exists(ready):
        os.unlink(ready)
    info_r, info_w = os.pipe()
    cmd = _bwrap_args(root) + ["--info-fd", str(info_w), "--", PYTHON,
                               os.path.join(REPO, "sim", "hostinit.py")]
    proc = subprocess.Popen(cmd, pass_fds=(info_w,), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(root, "sim", "init.log"), "ab"),
                            start_new_session=True)
    os.close(info_w)
    with os.fdopen(info_r) as f:
        info = f.read()
    if not info:
        proc.wait()
        raise HostError("bwrap failed to start; see %s/sim/init.log" % root)
    init_pid = json.loads(info)["child-pid"]
    with open(_state_file(root), "w") as f:
        json.dump({"bwrap": proc.pid, "init": init_pid}, f)
    # The host's own loopback serves every port to its processes, which hold no capability to bind
    # the low ones (an HTTPS front end listens on 443).
    subprocess.run(["nsenter", "-t", str(init_pid), "-n", "sysctl", "-q", "-w",
                    "net.ipv4.ip_unprivileged_port_start=0"], check=True)
    deadline = time.monotonic() + 10
    while not os.path.exists(ready):
        if proc.poll() is not None or time.monotonic() > deadline:
            stop(root)
            raise HostError("host init did not come up; see %s/sim/init.log" % root)
        time.sleep(0.02)
    hidden = read_description(root).get("hidden_files", [])
    if hidden:
        subprocess.run(command(root, ["rm", "-f"] + hidden), check=True)


def _state(root):
    try:
        with open(_state_file(root)) as f:
            return json.load(f)
    except FileNotFoundError:
        raise HostError("host %s is not started" % root) from None


def seen_inside(root, path):
    """A path of a started host as its processes see it, from the build machine: unlike host_path,
    it reaches the host's own mounts (a small file system) too."""
    return "/proc/%d/root%s" % (_state(root)["init"], path)


# Where a host keeps the library that fills a file system at a chosen write (sim/fullfs), and the
# files of its count and its list of the written paths.
WRITEFAIL = "/run/simhost/writefail.so"
WRITEFAIL_COUNT = "/run/simhost/writefail.count"
WRITEFAIL_LOG = "/run/simhost/writefail.log"
WRITEFAIL_SEEN = WRITEFAIL_LOG + ".seen"
WRITEFAIL_STOPPED = "/run/simhost/writefail.stopped"


def full_at(root, library, directory, at=None):
    """The environment under which a host's processes find the directory's file system full from
    its at-th write on, counted from here; with at None they only count the writes and list their
    paths (`written`)."""
    shutil.copyfile(library, host_path(root, WRITEFAIL))
    for name in (WRITEFAIL_COUNT, WRITEFAIL_LOG, WRITEFAIL_SEEN, WRITEFAIL_STOPPED):
        if os.path.exists(host_path(root, name)):
            os.unlink(host_path(root, name))
    env = {"LD_PRELOAD": WRITEFAIL, "SIMHOST_WRITEFAIL_DIR": directory, "SIMHOST_WRITEFAIL_COUNT": WRITEFAIL_COUNT}
    if at is None:
        env["SIMHOST_WRITEFAIL_LOG"] = WRITEFAIL_LOG
    else:
        env["SIMHOST_WRITEFAIL_AT"] = str(at)
    return env


def stop_before(root, library, path, number):
    """The environment under which the host's process about to write first to the number-th path
    that begins with path (counted from here, in the order `written` lists their first writes)
    stops itself there, before that write (`stopped`)."""
    env = full_at(root, library, "/")
    env.update(SIMHOST_WRITEFAIL_STOP_FILE=path, SIMHOST_WRITEFAIL_STOP_NEW=str(number),
               SIMHOST_WRITEFAIL_STOPPED=WRITEFAIL_STOPPED)
    return env


def stopped(root):
    """The pid of the process stopped before its write, or None while none is."""
    try:
        with open(host_path(root, WRITEFAIL_STOPPED)) as f:
            text = f.read()
    except FileNotFoundError:
        return None
    return int(text) if text.endswith("\n") else None


def written(root):
    """The paths of the writes counted since `full_at`, in order."""
    try:
        with open(host_path(root, WRITEFAIL_LOG)) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def command(root, argv, env=None, speed=None, cwd="/"):
    """The build-machine command line that runs argv inside the host."""
    init = _state(root)["init"]
    environment = {"PATH": BASE_PATH, "HOME": "/root", "TERM": os.environ.get("TERM", "dumb"),
                   "SIMHOST_DIR": "/run/simhost"}
    environment.update(env or {})
    if speed:
        argv = ["faketime", "-f", "+0 x%s" % speed] + list(argv)
    # nsenter keeps the build machine's capabilities; the bounding set takes them back to the host's.
    capabilities = "-all," + ",".join("+" + capability for capability in CAPABILITIES)
    return (["nsenter", "-t", str(init), "-m", "-p", "-u", "-i", "-n", "-r", "-w",
             "setpriv", "--bounding-set", capabilities, "--inh-caps", "-all",
             "env", "-i", "--chdir=" + cwd]
            + ["%s=%s" % kv for kv in environment.items()] + list(argv))


def run(root, argv, env=None, speed=None, **kwargs):
    return subprocess.run(command(root, argv, env, speed), **kwargs)


def stop(root):
    try:
        state = _state(root)
    except HostError:
        return
    # Killing the namespace's pid 1 ends every process of the host.
    try:
        os.kill(state["init"], signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        os.waitpid(state["bwrap"], 0)
    except ChildProcessError:
        deadline = time.monotonic() + 10
        while os.path.exists("/proc/%d" % state["bwrap"]) and time.monotonic() < deadline:
            time.sleep(0.02)
    os.unlink(_state_file(root))


def start_controller(root, scenario=None, nodes=None):
    """Starts the simulated controller inside the host, so it ends with the host."""
    ready = os.path.join(root, "sim", "controller.ready")
    if os.path.exists(ready):
        os.unlink(ready)
    argv = [PYTHON, os.path.join(REPO, "sim", "controller", "run.py"), "--root", "/", "--state", "/run/simhost"]
    if scenario is not None:
        with open(os.path.join(root, "sim", "scenario.json"), "w") as f:
            json.dump(scenario, f)
        argv += ["--scenario", "/run/simhost/scenario.json"]
    if nodes is not None:
        argv += ["--nodes", str(nodes)]
    log = open(os.path.join(root, "sim", "controller.log"), "ab")
    proc = subprocess.Popen(command(root, argv), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True)
    deadline = time.monotonic() + 20
    while not os.path.exists(ready):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise HostError("simulated controller did not come up; see %s/sim/controller.log" % root)
        time.sleep(0.02)
    return proc


def reboot(root):
    """Reboots a started host at once, as `esxcli system shutdown reboot` does after its delay."""
    result = run(root, [PYTHON, os.path.join(REPO, "sim", "hostreboot.py")], stdin=subprocess.DEVNULL,
                 capture_output=True, text=True)
    if result.returncode:
        raise HostError("reboot failed: %s" % result.stderr.strip())


def remove(root):
    stop(root)
    shutil.rmtree(root, ignore_errors=True)


def keep(root):
    """Keeps a failed test's host root, and removes the older kept ones beyond the newest few."""
    stop(root)
    open(os.path.join(root, KEPT_MARK), "w").close()
    base = os.path.dirname(root)
    kept = []
    for name in os.listdir(base):
        try:
            kept.append((os.stat(os.path.join(base, name, KEPT_MARK)).st_mtime, name))
        except OSError:
            pass   # not kept: a root still in use, or not a host root
    for _, name in sorted(kept, reverse=True)[KEPT_ROOTS:]:
        shutil.rmtree(os.path.join(base, name), ignore_errors=True)


def hosts_dir():
    """Where host roots are made."""
    return os.path.join(tempfile.gettempdir(), "tamsel-hosts")


def new_root(prefix="host-"):
    base = hosts_dir()
    os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix, dir=base)


def _boots_after(root, boots, seconds=REBOOT_SECONDS):
    """Whether the host finishes a boot beyond boots within seconds."""
    deadline = time.monotonic() + seconds
    while read_description(root)["boot_count"] <= boots:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def shell_fresh(agent, controller, keystore, keep_root):
    """An administrator's shell on a fresh host. What the shell's last command returned is the
    user's business: only a host that cannot be made or started fails."""
    root = new_root("shell-")
    try:
        create(root, agent)
        if keystore and os.path.isdir(keystore):
            shutil.copytree(keystore, host_path(root, SHELL_KEYSTORE))
        start(root)
        if controller:
            start_controller(root)
        while True:
            boots = read_description(root)["boot_count"]
            ended = run(root, ["/bin/bash", "-i"], SHELL_ENV).returncode
            # A reboot ends the shell with a signal, as it ends every process of the host; the
            # administrator logs in again once the host is up.
            if ended >= 0 or not _boots_after(root, boots):
                break
            print("The host has rebooted; a new shell on it.", file=sys.stderr)
    finally:
        if keep_root:
            stop(root)
            print("host root kept: %s (sim/host remove %s deletes it)" % (root, root), file=sys.stderr)
        else:
            remove(root)
            print("host root %s removed (make shell KEEP=1 keeps it)" % root, file=sys.stderr)


def _split_command(args):
    """Options and command of `run` and `test`. Commands enter the host at its root; a program named
    by a relative path is found from the folder it was named in, where the host sees it (the checkout)."""
    if "--" not in args:
        raise HostError("missing -- before the command")
    i = args.index("--")
    options, argv = args[:i], args[i + 1:]
    if argv and "/" in argv[0] and not os.path.isabs(argv[0]):
        program = os.path.abspath(argv[0])
        if program.startswith(REPO + os.sep):
            argv[0] = program
    return options, argv


def main(argv):
    import argparse

    if len(argv) < 1:
        print("usage: host create|start|run|stop|reboot|remove|shell|shell-fresh|test ...", file=sys.stderr)
        return 2
    sub, rest = argv[0], argv[1:]
    try:
        if sub == "create":
            p = argparse.ArgumentParser(prog="host create")
            p.add_argument("root")
            p.add_argument("--agent")
            p.add_argument("--desc", help="JSON object merged into the default description")
            p.add_argument("--no-daemon-script", action="store_true", help="leave the service unregistered")
            a = p.parse_args(rest)
            create(os.path.abspath(a.root), a.agent, json.loads(a.desc) if a.desc else None,
                   not a.no_daemon_script)
        elif sub == "reboot":
            reboot(os.path.abspath(rest[0]))
        elif sub == "start":
            p = argparse.ArgumentParser(prog="host start")
            p.add_argument("root")
            p.add_argument("--controller", action="store_true", help="start the simulated controller too")
            a = p.parse_args(rest)
            start(os.path.abspath(a.root))
            if a.controller:
                start_controller(os.path.abspath(a.root))
        elif sub == "stop":
            stop(os.path.abspath(rest[0]))
        elif sub == "remove":
            remove(os.path.abspath(rest[0]))
        elif sub in ("run", "shell"):
            opts, cmd = _split_command(rest) if sub == "run" else (rest, ["/bin/bash", "-i"])
            p = argparse.ArgumentParser(prog="host " + sub)
            p.add_argument("root")
            p.add_argument("--env", action="append", default=[])
            p.add_argument("--speed")
            a = p.parse_args(opts)
            env = dict(SHELL_ENV if sub == "shell" else {}, **dict(e.split("=", 1) for e in a.env))
            return run(os.path.abspath(a.root), cmd, env, a.speed).returncode
        elif sub == "test":
            opts, cmd = _split_command(rest)
            p = argparse.ArgumentParser(prog="host test")
            p.add_argument("--agent")
            p.add_argument("--keep", action="store_true")
            p.add_argument("--controller", action="store_true", help="start the simulated controller too")
            p.add_argument("--env", action="append", default=[])
            p.add_argument("--speed")
            a = p.parse_args(opts)
            root = create(new_root(), a.agent)
            start(root)
            if a.controller:
                start_controller(root)
            rc = 1
            try:
                rc = run(root, cmd, dict(e.split("=", 1) for e in a.env), a.speed).returncode
            finally:
                if rc == 0 and not a.keep:
                    remove(root)
                else:
                    keep(root)
                    print("host root kept: %s" % root, file=sys.stderr)
            return rc
        elif sub == "shell-fresh":
            p = argparse.ArgumentParser(prog="host shell-fresh")
            p.add_argument("--agent")
            p.add_argument("--keep", action="store_true", help="keep the host root when the shell is left")
            p.add_argument("--controller", action="store_true", help="start the simulated controller too")
            p.add_argument("--keystore", help="the build's private keystore, copied in for offer-bundle when present")
            a = p.parse_args(rest)
            shell_fresh(a.agent, a.controller, a.keystore, a.keep)
        else:
            print("unknown subcommand %s" % sub, file=sys.stderr)
            return 2
    except HostError as e:
        print("host: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
