"""The engine's files that run are the bytes that were checked: a program put in place of the staged
engine's once its bytes have been read is never what runs; and two commands on the engine road at
once never lose the record of the engine that runs."""

import subprocess

import simhost
from conftest import SANITIZER_ENV
from enginebundle import DEPLOYED, SCENARIO, engine_env, one_component_runs
from test_deployfinish import MARKER
from swapwatch import CLOSE_NOWRITE, run_with_swap
from test_engine import sim_log
from test_service import SETTINGS_PAGE, TAMSEL, wait_for
from test_stage import STAGING, engine, stage_one_component, staging_host, tamsel  # noqa: F401
from test_verify import SPEED

PROGRAM = "x64/dramlo_bin_x64"
RAN = "/opt/tamsel/tmp/unchecked-engine-ran"
SWAPPED_IN = "/opt/tamsel/tmp/unchecked-engine"
UNCHECKED = "#!/bin/sh\ntouch %s\necho 'Dramlo 8.1.0'\n" % RAN

def test_an_engine_program_swapped_after_its_check_never_runs(staging_host, controller):
    host = staging_host
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    host.write(SWAPPED_IN, UNCHECKED)
    host.run(["chmod", "755", SWAPPED_IN])
    # Once the deploy has read the staged program to the end (its check, or its copy), another is
    # renamed over it.
    program = STAGING + "/" + PROGRAM
    status, out = run_with_swap(host, program, CLOSE_NOWRITE, SWAPPED_IN, program, lambda: tamsel(host, "-deploy"))
    # Whatever start came after the swap ran the checked bytes or nothing.
    assert not host.exists(RAN), out
    assert status == 1 and "Deployment successful" not in out, out
    assert "Signature verification of Dramlo files failed; Deploy Failed" in out, out
    settings = controller.page(SETTINGS_PAGE)
    assert (settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]) == \
        ("InstallFailed", "DramloSecurityVerficationFailed"), settings
    assert not host.exists("/opt/tamsel/private/engine")


# Inside the host: the agent command given is stopped as it begins to write the recovery file, past
# its checks and before its engine's start.
FREEZER = """
import ctypes, os, signal, struct, sys
marker, word = sys.argv[1], sys.argv[2].encode()
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init()
libc.inotify_add_watch(fd, os.path.dirname(marker).encode(), 0x100)
print("ready", flush=True)
while True:
    data = os.read(fd, 65536)
    names = []
    while data:
        _, _, _, length = struct.unpack("iIII", data[:16])
        names.append(data[16:16 + length].rstrip(b"\\0"))
        data = data[16 + length:]
    if not any(name.startswith(os.path.basename(marker).encode() + b".") for name in names):
        continue
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            argv = open("/proc/%s/cmdline" % pid, "rb").read().split(b"\\0")
        except OSError:
            continue
        if os.path.basename(argv[0]) == b"tamsel" and word in argv:
            os.kill(int(pid), signal.SIGSTOP)
            print(pid, flush=True)
            sys.exit(0)
"""


def agent(host, *words):
    return subprocess.Popen(simhost.command(host.root, [TAMSEL] + list(words), env=dict(SANITIZER_ENV, **engine_env()),
                                            speed=SPEED),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def test_a_deploy_held_past_its_checks_leaves_a_stage_that_started_meanwhile_alone(staging_host, controller):
    host = staging_host
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    host.write(SCENARIO, one_component_runs(deploy=DEPLOYED, stage={"hang": True}))
    freezer = subprocess.Popen(simhost.command(host.root, ["/usr/bin/python3", "-c", FREEZER, MARKER, "-deploy"]),
                               stdout=subprocess.PIPE, text=True)
    assert freezer.stdout.readline().strip() == "ready"
    deploy = agent(host, "-deploy")
    stage = None
    try:
        pid = freezer.stdout.readline().strip()
        # The deploy passed its checks and is held: a stage started now runs its engine, unless the
        # deploy's file was in place before the hold came (a busy machine), when the stage stops.
        stage = agent(host, "-stage")
        wait_for(lambda: [run["run"] for run in sim_log(host)].count("stage") == 2 or stage.poll() is not None,
                 "the second stage's engine or its end")
        if stage.poll() is not None:
            staged = stage.communicate()[0]
            assert stage.returncode != 0 and "Could not write the recovery file" in staged, staged
            assert [run["run"] for run in sim_log(host)].count("stage") == 1, staged
            return
        assert host.run(["kill", "-CONT", pid]).returncode == 0
        deployed, _ = deploy.communicate(timeout=120)
        # The stage's engine still runs, still recorded, and the request still says it stages.
        assert stage.poll() is None, deployed
        assert host.exists(MARKER) and '"Operation":"Stage"' in host.read(MARKER).replace(" ", ""), deployed
        assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "Staging", deployed
        assert "deploy" not in [run["run"] for run in sim_log(host)], deployed
    finally:
        for process in (freezer, deploy, stage):
            if process:
                process.kill()
                process.wait()
        simhost.reboot(host.root)
