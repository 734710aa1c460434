"""The simulated controller's control socket as the shell's commands reach it from inside a host."""

import json
import socket

CONTROL = "/run/simhost/controller.ctl"


class ControlError(Exception):
    pass


def control(**request):
    """One request to the simulated controller; a refusal or no controller is an error."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(10)
            connection.connect(CONTROL)
            connection.sendall(json.dumps(request).encode() + b"\n")
            reply = json.loads(connection.makefile().readline() or "{}")
    except (OSError, ValueError) as e:
        raise ControlError("the simulated controller does not answer on %s: %s" % (CONTROL, e)) from None
    if not reply.get("ok"):
        raise ControlError("the simulated controller refused %s: %s" % (request["op"], reply.get("error")))
