"""The event recorder (service 17): feeder classes, feeders and their records. Every operation
that succeeds is appended as one JSON line to the event log; the file service is not kept.
Descriptors and records of the audit log's feeder must have the form the audit log gives them."""

import json
import re
import struct

from commands import c_string, command, malformed, require_zero, u32
from constants import CMD_RECORDER, SERVICE_RECORDER

ANSWER_SIZE = 592
GROUP_FEEDERS = 2
ARRAY_FLAG = 0x08000000
DESCRIPTOR_SIZE = 96
MAX_DESCRIPTORS = (1008 - 28) // DESCRIPTOR_SIZE
MAX_FILTER_ENTRIES = (1008 - 28) // 4
MAX_RECORD = 976
MAX_CLASS = 255

# The audit log's feeder and its codes: code -> (severity, record kind).
AUDIT_FEEDER = "Tamsel"
AUDIT_CODES = {1: (5, "log"), 2: (3, "event"), 3: (2, "event"), 4: (1, "event"),
               6: (5, "log"), 7: (5, "log"), 8: (5, "log")}
DESCRIPTOR_MARKS = {2: 0x84, 3: 0x8C}   # describe kind -> first byte of each descriptor
GUID = re.compile(rb"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")

# Results of the recorder's own (the host passes them through).
OK, BAD_ARGUMENT, UNKNOWN_HANDLE, FAILED = 0, 1, 5, 0xFFFFFFFF
LOG_OPERATIONS = {6: "data", 7: "array", 8: "instance_field", 9: "instance", 11: "static"}


class RecorderResult(Exception):
    def __init__(self, result, reason):
        super().__init__(reason)
        self.result = result


class Feeder:
    def __init__(self, handle, name, klass, flags, record_size, count):
        self.handle, self.name, self.klass = handle, name, klass
        self.flags, self.record_size, self.count = flags, record_size, count
        self.code = 0


class Recorder:
    def __init__(self, path):
        self._file = open(path, "a", encoding="ascii")
        self.reset()

    def reset(self):
        self._classes = {}    # name -> class number
        self._feeders = {}    # handle -> Feeder
        self._next_handle = 1

    def close(self):
        self._file.close()

    def _record(self, conn, op, fields, feeder=None):
        entry = {"conn": conn.number, "node": conn.node, "op": op}
        if feeder is not None:
            entry.update(feeder=feeder.name, handle=feeder.handle)
        entry.update(fields)
        self._file.write(json.dumps(entry) + "\n")
        self._file.flush()

    def _feeder(self, data):
        feeder = self._feeders.get(u32(data, 16))
        if feeder is None:
            raise RecorderResult(UNKNOWN_HANDLE, "unknown feeder handle")
        return feeder

    # -- feeder operations: each returns the answer bytes after the result word -------------------

    def allocate_class(self, conn, data):
        require_zero(data, 16, 20, "bytes 16..19")
        require_zero(data, 52, len(data), "bytes after the class name")
        name = c_string(data[20:52], "class name")
        if name not in self._classes:
            if not name or len(self._classes) == MAX_CLASS:
                return struct.pack("<I", 0)     # class 0: none allocated
            self._classes[name] = len(self._classes) + 1
            self._record(conn, "allocate_class", {"name": name, "class": self._classes[name]})
        return struct.pack("<I", self._classes[name])

    def register(self, conn, data):
        require_zero(data, 64, len(data), "bytes after the record count")
        name = c_string(data[16:48], "feeder name")
        klass, flags, record_size, count = struct.unpack_from("<IIII", data, 48)
        if not name or klass not in self._classes.values() or record_size == 0 \
                or bool(flags & ARRAY_FLAG) != (count > 0):
            raise RecorderResult(BAD_ARGUMENT, "bad feeder registration")
        feeder = Feeder(self._next_handle, name, klass, flags, record_size, count)
        self._feeders[feeder.handle] = feeder
        self._next_handle += 1
        self._record(conn, "register", {"class": klass, "flags": flags, "record_size": record_size,
                                        "count": count}, feeder)
        return struct.pack("<II", OK, feeder.handle)

    def unregister(self, conn, data):
        require_zero(data, 20, len(data), "bytes after the handle")
        feeder = self._feeder(data)
        del self._feeders[feeder.handle]
        self._record(conn, "unregister", {}, feeder)
        return struct.pack("<I", OK)

    def set_code(self, conn, data):
        require_zero(data, 24, 28, "bytes 24..27")
        require_zero(data, 32, len(data), "bytes after the code")
        if u32(data, 20) != 2:
            raise malformed("feeder code requests carry 2 at 20")
        feeder, code = self._feeder(data), u32(data, 28)
        if code > 255:
            raise RecorderResult(BAD_ARGUMENT, "feeder codes are 0..255")
        feeder.code = code
        self._record(conn, "set_code", {"code": code}, feeder)
        return struct.pack("<I", OK)

    def describe(self, conn, data):
        kind, size = u32(data, 20), u32(data, 24)
        if kind not in (1, 2, 3) or size == 0 or size % DESCRIPTOR_SIZE \
                or size > MAX_DESCRIPTORS * DESCRIPTOR_SIZE:
            raise RecorderResult(BAD_ARGUMENT, "bad descriptor list")
        require_zero(data, 28 + size, len(data), "bytes after the descriptors")
        feeder = self._feeder(data)
        if feeder.name == AUDIT_FEEDER and kind in DESCRIPTOR_MARKS:
            for offset in range(28, 28 + size, DESCRIPTOR_SIZE):
                fault = _descriptor_fault(kind, data[offset:offset + DESCRIPTOR_SIZE])
                if fault:
                    raise RecorderResult(BAD_ARGUMENT, conn.violation(fault))
        self._record(conn, "describe", {"kind": ("class", "code", "field")[kind - 1],
                                        "data": data[28:28 + size].hex()}, feeder)
        return struct.pack("<I", OK)

    def set_filter(self, conn, data):
        filter_type, count = u32(data, 20), u32(data, 24)
        if count > MAX_FILTER_ENTRIES:
            raise RecorderResult(BAD_ARGUMENT, "too many filter entries")
        require_zero(data, 28 + 4 * count, len(data), "bytes after the filter entries")
        feeder = self._feeder(data)
        self._record(conn, "set_filter", {"type": filter_type,
                                          "entries": data[28:28 + 4 * count].hex()}, feeder)
        return struct.pack("<I", OK)

    def log(self, conn, data):
        operation = u32(data, 12)
        size, instance, field = struct.unpack_from("<III", data, 20)
        if size > MAX_RECORD:
            raise RecorderResult(BAD_ARGUMENT, "records are at most 976 bytes")
        require_zero(data, 32 + size, len(data), "bytes after the record")
        # Only the instance forms carry an instance, and only one of them a field.
        if field and operation != 8 or instance and operation not in (8, 9):
            raise malformed("instance or field given to a form without them")
        feeder = self._feeder(data)
        fault = _record_fault(feeder.code, data[32:32 + size]) if feeder.name == AUDIT_FEEDER else None
        if fault:
            raise RecorderResult(BAD_ARGUMENT, conn.violation(fault))
        self._record(conn, "log", {"form": LOG_OPERATIONS[operation], "code": feeder.code,
                                   "instance": instance, "field": field,
                                   "data": data[32:32 + size].hex()}, feeder)
        return struct.pack("<I", OK)


def _descriptor_fault(kind, descriptor):
    """What makes a code (kind 2) or field (kind 3) descriptor unlike the audit log's, or None."""
    code = descriptor[2]
    if descriptor[0] != DESCRIPTOR_MARKS[kind] or code not in AUDIT_CODES:
        return "descriptor of kind %d for code %d is not an audit descriptor" % (kind, code)
    severity = AUDIT_CODES[code][0]
    # A code descriptor has 0 in the high half of the severity byte, a field one the field type.
    if descriptor[4] & 0x0F != severity or kind == 2 and descriptor[4] >> 4:
        return "descriptor for code %d has severity byte 0x%02X, the code's severity is %d" % (
            code, descriptor[4], severity)
    return None


def _record_fault(code, record):
    """What makes a record unlike the audit log's records of the feeder's current code, or None:
    log records are 0, a position code 1..3, the GUID and the text; event records the GUID and the
    text; each text NUL-terminated."""
    if code not in AUDIT_CODES:
        return "record under code %d, which is not an audit code" % code
    kind = AUDIT_CODES[code][1]
    if kind == "log":
        if record[:1] != b"\0" or record[1:2] not in (b"\1", b"\2", b"\3"):
            return "record under log code %d lacks the log record's flags" % code
        record = record[2:]
    guid, nul, text = record.partition(b"\0")
    if not nul or not GUID.fullmatch(guid):
        return "%s record under code %d without the installation GUID" % (kind, code)
    if not text.endswith(b"\0") or b"\0" in text[:-1]:
        return "%s record under code %d does not end with its NUL-terminated text" % (kind, code)
    return None


FEEDER_OPERATIONS = {13: Recorder.allocate_class, 1: Recorder.register, 2: Recorder.unregister,
                     3: Recorder.set_code, 4: Recorder.describe, 5: Recorder.set_filter}
FEEDER_OPERATIONS.update((op, Recorder.log) for op in LOG_OPERATIONS)


@command(CMD_RECORDER, 1008, ANSWER_SIZE, counter=range(0x10000),
         service=SERVICE_RECORDER)
def event_recorder(conn, request):
    data = request.data
    group, operation = u32(data, 8), u32(data, 12)
    handler = FEEDER_OPERATIONS.get(operation) if group == GROUP_FEEDERS else None
    try:
        if handler is None:
            raise RecorderResult(FAILED, "only the feeder service is kept")
        answer = handler(conn.controller.recorder, conn, data)
    except RecorderResult as refusal:
        answer = struct.pack("<I", refusal.result)
    return answer.ljust(ANSWER_SIZE - 8, b"\0")
