"""The long-lived process of a simulated host: owns /dev/log. (bwrap itself is
the namespace's pid 1 and reaps orphans.)

Every datagram sent to /dev/log is appended, one per line, to
/run/simhost/syslog.log.
"""

import os
import socket


def main():
    log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    log.bind("/dev/log")
    os.chmod("/dev/log", 0o666)
    with open("/run/simhost/ready", "w") as f:
        f.write(str(os.getpid()))
    with open("/run/simhost/syslog.log", "ab", buffering=0) as out:
        while True:
            record = log.recv(65536)
            out.write(record.rstrip(b"\n") + b"\n")


if __name__ == "__main__":
    main()
