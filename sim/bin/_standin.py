"""Shared part of the Python stand-ins: the host description and the call log."""
import fcntl
import json
import os
import subprocess
import sys

SIM_BIN = os.path.dirname(os.path.abspath(__file__))
SIMHOST_DIR = os.environ.get("SIMHOST_DIR", "/run/simhost")


def description():
    try:
        with open(os.path.join(SIMHOST_DIR, "host.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def record_call():
    """Appends this call's argv to calls.jsonl; a host without the file records nothing."""
    argv = [os.path.basename(sys.argv[0])] + sys.argv[1:]
    try:
        with open(os.path.join(SIMHOST_DIR, "calls.jsonl"), "a") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            f.write(json.dumps({"argv": argv}) + "\n")
    except OSError:
        pass
    return argv[1:]


def fail(message, status=1):
    print(message, file=sys.stderr)
    sys.exit(status)


def update_description(change):
    """Applies change(desc) to host.json under a lock, keeping its one-key-a-line layout."""
    path = os.path.join(SIMHOST_DIR, "host.json")
    with open(os.path.join(SIMHOST_DIR, "host.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        desc = description()
        change(desc)
        text = "{\n" + ",\n".join(" %s: %s" % (json.dumps(k), json.dumps(v)) for k, v in desc.items()) + "\n}\n"
        with open(path + ".new", "w") as f:
            f.write(text)
        os.replace(path + ".new", path)


def detach(argv, log=os.devnull):
    """Starts argv as the host's init starts a program: its own session, the init's environment (none
    of the caller's, faketime included), standard input from the null device, output to log."""
    sys.path.insert(0, os.path.dirname(SIM_BIN))
    from simhost import BASE_PATH

    with open(log, "ab") as out:
        subprocess.Popen(argv, cwd="/", env={"PATH": BASE_PATH, "HOME": "/root", "SIMHOST_DIR": SIMHOST_DIR},
                         stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)


PRINTED_LINE = 4096


def print_bytes(count):
    """Prints count bytes of output, lines of "x" of PRINTED_LINE bytes each (the last one may be
    shorter), in pieces of a few lines: an installer with much to say, which holds little itself."""
    line = b"x" * (PRINTED_LINE - 1) + b"\n"
    piece = line * 256
    out = sys.stdout.buffer
    sys.stdout.flush()
    for _ in range(count // len(piece)):
        out.write(piece)
    rest = count % len(piece)
    out.write((line * (rest // PRINTED_LINE + 1))[:rest])
    out.flush()
