#!/usr/bin/python3
"""peakrss.py FILE PROGRAM [ARG...]: runs the program, waits for it and writes to FILE the peak
resident memory in KiB of it and of the children it waited for, as the kernel kept it for the
wait; the program's exit status is this one's."""
import os
import sys


def main(argv):
    figure, program = argv[0], argv[1:]
    pid = os.fork()
    if pid == 0:
        os.execv(program[0], program)
    _, status, usage = os.wait4(pid, 0)
    with open(figure, "w") as f:
        f.write("%d\n" % usage.ru_maxrss)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
