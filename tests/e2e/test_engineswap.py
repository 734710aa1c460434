"""The engine's files that run are the bytes that were checked: a program put in place of the staged
engine's once its bytes have been read is never what runs."""

import subprocess

import simhost
from enginebundle import DEPLOYED
from test_service import SETTINGS_PAGE
from test_stage import STAGING, engine, stage_one_component, staging_host, tamsel  # noqa: F401

PROGRAM = "x64/dramlo_bin_x64"
RAN = "/opt/tamsel/tmp/unchecked-engine-ran"
SWAPPED_IN = "/opt/tamsel/tmp/unchecked-engine"
UNCHECKED = "#!/bin/sh\ntouch %s\necho 'Dramlo 8.1.0'\n" % RAN

# Inside the host: once the agent's deploy has read the staged program to the end (its check, or
# its copy), another program is renamed over it.
SWAP_AFTER_FIRST_READ = """
import ctypes, os, struct, sys
IN_CLOSE_NOWRITE = 0x10
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init()
libc.inotify_add_watch(fd, os.path.dirname(sys.argv[2]).encode(), IN_CLOSE_NOWRITE)
print("ready", flush=True)
while True:
    data = os.read(fd, 65536)
    while data:
        _, _, _, length = struct.unpack("iIII", data[:16])
        name = data[16:16 + length].rstrip(b"\\0")
        data = data[16 + length:]
        if name == os.path.basename(sys.argv[2]).encode():
            os.rename(sys.argv[1], sys.argv[2])
            print("swapped", flush=True)
            sys.exit(0)
"""


def test_an_engine_program_swapped_after_its_check_never_runs(staging_host, controller):
    host = staging_host
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    host.write(SWAPPED_IN, UNCHECKED)
    host.run(["chmod", "755", SWAPPED_IN])
    watcher = subprocess.Popen(simhost.command(host.root, ["/usr/bin/python3", "-c", SWAP_AFTER_FIRST_READ,
                                                           SWAPPED_IN, STAGING + "/" + PROGRAM]),
                               stdout=subprocess.PIPE, text=True)
    try:
        assert watcher.stdout.readline().strip() == "ready"
        status, out = tamsel(host, "-deploy")
        assert watcher.wait(timeout=60) == 0 and watcher.stdout.readline().strip() == "swapped"
    finally:
        watcher.kill()
        watcher.wait()
    # Whatever start came after the swap ran the checked bytes or nothing.
    assert not host.exists(RAN), out
    assert status == 1 and "Deployment successful" not in out, out
    assert "Signature verification of Dramlo files failed; Deploy Failed" in out, out
    settings = controller.page(SETTINGS_PAGE)
    assert (settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]) == \
        ("InstallFailed", "DramloSecurityVerficationFailed"), settings
    assert not host.exists("/opt/tamsel/private/engine")
