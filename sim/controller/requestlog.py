"""The request log: one JSON line per packet in each direction, header fields decoded, and one line
for each request the controller refused as one a host must not send."""

import json
import struct


class RequestLog:
    def __init__(self, path):
        self._file = open(path, "w", encoding="ascii")

    def packet(self, conn, node, direction, secure, wire):
        seq = cmd = service = flags = None
        if len(wire) >= 8:
            seq, cmd, service, flags = struct.unpack_from("<HHBB", wire, 2)
        self._file.write(json.dumps({
            "conn": conn, "node": node, "dir": direction, "secure": secure, "cmd": cmd, "seq": seq,
            "service": service, "flags": flags, "size": len(wire), "wire": wire.hex()}) + "\n")
        self._file.flush()

    def refusal(self, conn, node, reason):
        self._file.write(json.dumps({"conn": conn, "node": node, "refused": reason}) + "\n")
        self._file.flush()

    def close(self):
        self._file.close()
