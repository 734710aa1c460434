"""A file put in place of another at the moment a process inside a simulated host touches a watched
file: the race of a file swapped between its check and its use, won every time."""

import os
import subprocess

import simhost

# inotify's event kinds.
CLOSE_NOWRITE, CLOSE_WRITE, MOVED_TO, CREATE = 0x10, 0x8, 0x80, 0x100

# Inside the host: at the first event of the kinds asked that names the watched file, the
# replacement is renamed over the target.
WATCHER = """
import ctypes, os, struct, sys
watched, events, replacement, target = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init()
libc.inotify_add_watch(fd, os.path.dirname(watched).encode(), events)
print("ready", flush=True)
while True:
    data = os.read(fd, 65536)
    while data:
        _, _, _, length = struct.unpack("iIII", data[:16])
        name = data[16:16 + length].rstrip(b"\\0")
        data = data[16 + length:]
        if name == os.path.basename(watched).encode():
            os.rename(replacement, target)
            print("swapped", flush=True)
            sys.exit(0)
"""


def run_with_swap(host, watched, events, replacement, target, command):
    """command()'s result, run while the watcher waits; the swap must have come by its end."""
    watcher = subprocess.Popen(simhost.command(host.root, ["/usr/bin/python3", "-c", WATCHER, watched, str(events),
                                                           replacement, target]),
                               stdout=subprocess.PIPE, text=True)
    try:
        assert watcher.stdout.readline().strip() == "ready"
        result = command()
        assert watcher.wait(timeout=60) == 0 and watcher.stdout.readline().strip() == "swapped"
    finally:
        watcher.kill()
        watcher.wait()
    return result
