"""Fault switches armed through the control socket."""

from constants import BLOB_BAD_ARGUMENT, BLOB_BUSY, COMMAND_MASK, ERR_ACCESS_DENIED, HEADER_SIZE, MAX_PACKET

# Faults that act when a connection is accepted or on the node files; the rest act per request.
CONNECTION_FAULTS = frozenset({"busy", "denied"})
NODE_FAULTS = frozenset({"no_nodes"})
REQUEST_FAULTS = frozenset({"no_answer", "wrong_sequence", "error_response", "command_status", "runt",
                            "short_packet", "oversize", "corrupt_tag", "drop_connection", "long_chunk", "cut",
                            "corrupt_signature", "unprintable_token", "blob_refused"})
NAMES = CONNECTION_FAULTS | NODE_FAULTS | REQUEST_FAULTS


class FaultError(ValueError):
    pass


class ConnectionDropped(Exception):
    """A fault closes the connection a request came on instead of answering it."""


def _integer(spec, key, low, high):
    value = spec[key]
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise FaultError("%s must be an integer %d..%d" % (key, low, high))
    return value


class Fault:
    """One armed switch. count: how often it fires (0 = until cleared); for wrong_sequence the
    number of wrong-sequence copies sent before the next answer."""

    def __init__(self, spec, node_count):
        self.name = spec["name"]
        allowed = {"op", "name"}
        if self.name in REQUEST_FAULTS:
            allowed |= {"count", "node", "cmd", "seq", "skip"}
        elif self.name in CONNECTION_FAULTS:
            allowed |= {"count", "node", "skip"}
        if self.name in ("error_response", "command_status", "blob_refused"):
            allowed.add("code")
        if self.name == "blob_refused":
            allowed.add("key")
        elif self.name == "cut":
            allowed.add("length")
        extra = set(spec) - allowed
        if extra:
            raise FaultError("fault %s takes no %s" % (self.name, ", ".join(sorted(extra))))
        self.copies = 1
        self.remaining = 1
        if "count" in spec:
            if self.name == "wrong_sequence":
                self.copies = _integer(spec, "count", 1, 16)
            else:
                self.remaining = _integer(spec, "count", 0, 1 << 31) or None
        self.node = _integer(spec, "node", 0, node_count - 1) if "node" in spec else None
        self.cmd = _integer(spec, "cmd", 0, 0xFFFF) if "cmd" in spec else None
        self.seq = _integer(spec, "seq", 0, 0xFFFF) if "seq" in spec else None
        default_code = {"command_status": BLOB_BUSY, "blob_refused": BLOB_BAD_ARGUMENT}.get(self.name,
                                                                                          ERR_ACCESS_DENIED)
        # blob_refused: the BLOB object whose creation and writes are refused.
        self.key = spec.get("key")
        if self.name == "blob_refused" and not isinstance(self.key, str):
            raise FaultError("blob_refused needs the key as a text")
        self.code = _integer(spec, "code", 0, 0xFFFFFFFF) if "code" in spec else default_code
        # Matching events let through before the fault fires, to hit the middle of a transfer (or a
        # later connection).
        self.skip = _integer(spec, "skip", 0, 1 << 31) if "skip" in spec else 0
        # cut: the answer's bytes on the wire (its size field counts them), before any protection.
        self.length = _integer(spec, "length", HEADER_SIZE, MAX_PACKET) if "length" in spec else HEADER_SIZE

    def matches(self, node, cmd, seq):
        return ((self.node is None or self.node == node)
                and (self.cmd is None or cmd is not None and self.cmd == cmd & COMMAND_MASK)
                and (self.seq is None or self.seq == seq))


class Faults:
    def __init__(self, node_count):
        self._node_count = node_count
        self._armed = []

    def arm(self, spec):
        if spec.get("name") not in NAMES:
            raise FaultError("unknown fault %r" % spec.get("name"))
        fault = Fault(spec, self._node_count)
        self._armed.append(fault)
        return fault

    def clear(self):
        self._armed = []

    def active(self, name):
        return any(f.name == name for f in self._armed)

    def take(self, name, node, cmd=None, seq=None):
        return self.take_first({name}, node, cmd, seq)

    def take_blob_refusal(self, node, key):
        """The armed refusal of creating or writing this BLOB key, used up once; None when none is."""
        return use_first(self._armed, lambda f: f.name == "blob_refused" and f.key == key
                         and f.matches(node, None, None))

    def take_first(self, names, node, cmd=None, seq=None):
        """The earliest armed fault of these names that matches, used up once; None when none does."""
        return use_first(self._armed, lambda f: f.name in names and f.matches(node, cmd, seq))


def use_first(armed, matches):
    """The earliest fault in the list armed for which matches(fault) holds, after its skips,
    used up once (and taken from the list when spent); None when none does."""
    for fault in armed:
        if matches(fault):
            if fault.skip:
                fault.skip -= 1
                continue
            if fault.remaining is not None:
                fault.remaining -= 1
                if fault.remaining == 0:
                    armed.remove(fault)
            return fault
    return None
