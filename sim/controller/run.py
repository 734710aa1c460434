#!/usr/bin/python3
"""Simulated management controller: serves the host channel on device-node sockets."""

import argparse
import json
import sys

from constants import MAX_NODES
from scenario import ScenarioError
from server import Controller


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", default="/", help="host root holding vmfs/devices/char/vmkdriver")
    parser.add_argument("--state", default="/run/simhost",
                        help="directory for the ready file, control socket and logs")
    parser.add_argument("--scenario", help="JSON scenario file")
    parser.add_argument("--nodes", type=int, default=8, help="device nodes, 1..%d" % MAX_NODES)
    args = parser.parse_args()
    if not 1 <= args.nodes <= MAX_NODES:
        parser.error("--nodes must be 1..%d" % MAX_NODES)
    values = {}
    if args.scenario:
        try:
            with open(args.scenario, encoding="utf-8") as f:
                values = json.load(f)
        except (OSError, ValueError) as error:
            parser.error("scenario: %s" % error)
        if not isinstance(values, dict):
            parser.error("scenario: the file must hold a JSON object")
    try:
        controller = Controller(args.root, args.state, values, args.nodes)
    except (ScenarioError, OSError, ValueError) as error:
        print("run.py: %s" % error, file=sys.stderr)
        return 2
    controller.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
