"""The event recorder (service 17): feeder classes, feeders and their records, and a small file
store with directories. Every feeder operation that succeeds is appended as one JSON line to the
event log. Descriptors and records of the audit log's feeder must have the form the audit log
gives them."""

import json
import re
import struct

from commands import c_string, command, malformed, require_zero, u32
from constants import CMD_RECORDER, SERVICE_RECORDER

ANSWER_SIZE = 592
GROUP_FILES = 1
GROUP_FEEDERS = 2
FILE_CHUNK = 512
FILE_DATA = 80
DIR_ENTRY_SIZE = 72
# Open modes a host may ask for; "r" needs the file, "w" empties it, "a" appends.
FILE_MODES = {"r", "w", "a", "r+", "w+", "a+", "rb", "wb", "ab", "rb+", "wb+", "ab+"}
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
OK, BAD_ARGUMENT, NOT_FOUND, UNKNOWN_HANDLE, FAILED = 0, 1, 2, 5, 0xFFFFFFFF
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
        self.files = FileStore()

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


class OpenFile:
    def __init__(self, path, mode, position):
        self.path, self.mode, self.position = path, mode, position


class FileStore:
    """The file service: files by path in directories ("/" at the start), open files and
    directory listings by handle. Answers are the bytes after the result word."""

    def __init__(self):
        self.files = {}       # path -> bytearray
        self.directories = {"/"}
        self.current = "/"
        self._open = {}       # handle -> OpenFile
        self._listings = {}   # handle -> [names, next index]
        self._next_handle = 1

    def _handle(self):
        handle, self._next_handle = self._next_handle, self._next_handle + 1
        return handle

    def _path(self, name):
        if not name or "/" in name or name in (".", ".."):
            raise RecorderResult(BAD_ARGUMENT, "file names are plain names")
        return self.current.rstrip("/") + "/" + name

    def _open_file(self, data):
        entry = self._open.get(u32(data, 20))
        if entry is None:
            raise RecorderResult(UNKNOWN_HANDLE, "unknown file handle")
        return entry

    def _directory(self, data):
        # 16: a 64-byte field; the name ends by offset 55, the rest of the field may hold its cut tail.
        name = c_string(data[16:56], "directory name")
        require_zero(data, 80, len(data), "bytes after the directory name")
        if not name:
            raise RecorderResult(BAD_ARGUMENT, "empty directory name")
        return name if name.startswith("/") else self.current.rstrip("/") + "/" + name

    def _listing(self, data):
        require_zero(data, 16, 80, "bytes 16..79")
        require_zero(data, 84, len(data), "bytes after the handle")
        listing = self._listings.get(u32(data, 80))
        if listing is None:
            raise RecorderResult(UNKNOWN_HANDLE, "unknown directory handle")
        return listing

    def open(self, data):
        require_zero(data, 16, 24, "bytes 16..23")
        require_zero(data, 56, 60, "bytes 56..59")
        require_zero(data, 68, len(data), "bytes after the mode")
        path = self._path(c_string(data[24:56], "file name"))
        mode = c_string(data[60:68], "mode")
        if mode not in FILE_MODES:
            raise RecorderResult(BAD_ARGUMENT, "unknown open mode")
        if mode[0] == "r" and path not in self.files:
            return struct.pack("<IIII", NOT_FOUND, 0, 0, 0)
        if mode[0] == "w" or path not in self.files:
            self.files[path] = bytearray()
        handle = self._handle()
        self._open[handle] = OpenFile(path, mode, len(self.files[path]) if mode[0] == "a" else 0)
        return struct.pack("<IIII", OK, 0, 0, handle)

    def close(self, data):
        require_zero(data, 16, 20, "bytes 16..19")
        require_zero(data, 24, len(data), "bytes after the handle")
        self._open_file(data)
        del self._open[u32(data, 20)]
        return struct.pack("<I", OK)

    def _transfer_request(self, data, write):
        require_zero(data, 16, 20, "bytes 16..19")
        require_zero(data, 24, 68, "bytes 24..67")
        length = u32(data, 68)
        if length > FILE_CHUNK:
            raise RecorderResult(BAD_ARGUMENT, "at most 512 bytes a call")
        require_zero(data, 72, FILE_DATA, "bytes 72..79")
        require_zero(data, FILE_DATA + (length if write else 0), len(data), "bytes after the data")
        entry = self._open_file(data)
        allowed = "+" in entry.mode or entry.mode.startswith("r") != write
        if not allowed:
            raise RecorderResult(BAD_ARGUMENT, "the open mode does not allow it")
        return entry, length

    def read(self, data):
        entry, length = self._transfer_request(data, write=False)
        content = self.files.get(entry.path, bytearray())
        chunk = bytes(content[entry.position:entry.position + length])
        entry.position += len(chunk)
        return struct.pack("<III", OK, 0, len(chunk)).ljust(FILE_DATA - 8, b"\0") + chunk

    def write(self, data):
        entry, length = self._transfer_request(data, write=True)
        content = self.files.setdefault(entry.path, bytearray())
        if entry.mode.startswith("a"):
            entry.position = len(content)
        content[len(content):entry.position] = bytes(max(0, entry.position - len(content)))
        content[entry.position:entry.position + length] = data[FILE_DATA:FILE_DATA + length]
        entry.position += length
        return struct.pack("<III", OK, 0, length)

    def seek(self, data):
        require_zero(data, 16, 20, "bytes 16..19")
        require_zero(data, 24, 72, "bytes 24..71")
        require_zero(data, 80, len(data), "bytes after the origin")
        entry = self._open_file(data)
        offset, origin = struct.unpack_from("<iI", data, 72)
        if origin > 2:
            raise RecorderResult(BAD_ARGUMENT, "origin is 0, 1 or 2")
        base = (0, entry.position, len(self.files.get(entry.path, b"")))[origin]
        if base + offset < 0:
            return struct.pack("<i", -1)
        entry.position = base + offset
        return struct.pack("<i", entry.position)

    def _named(self, data):
        require_zero(data, 16, 24, "bytes 16..23")
        require_zero(data, 56, len(data), "bytes after the file name")
        return self._path(c_string(data[24:56], "file name"))

    def delete(self, data):
        path = self._named(data)
        if path not in self.files or any(entry.path == path for entry in self._open.values()):
            return struct.pack("<I", NOT_FOUND if path not in self.files else BAD_ARGUMENT)
        del self.files[path]
        return struct.pack("<I", OK)

    def size(self, data):
        path = self._named(data)
        if path not in self.files:
            return struct.pack("<I", NOT_FOUND)
        return struct.pack("<I", OK).ljust(68 - 8, b"\0") + struct.pack("<I", len(self.files[path]))

    def open_dir(self, data):
        directory = self._directory(data)
        if directory.rstrip("/") + "/" not in {d.rstrip("/") + "/" for d in self.directories}:
            return struct.pack("<I", NOT_FOUND).ljust(80 - 8, b"\0") + struct.pack("<I", 0)
        prefix = directory.rstrip("/") + "/"
        names = sorted(path[len(prefix):] for path in self.files
                       if path.startswith(prefix) and "/" not in path[len(prefix):])
        handle = self._handle()
        self._listings[handle] = [names, 0]
        return struct.pack("<I", OK).ljust(80 - 8, b"\0") + struct.pack("<I", handle)

    def read_dir(self, data):
        listing = self._listing(data)
        names, index = listing
        answer = bytearray(DIR_ENTRY_SIZE + 88 - 8)
        if index < len(names):
            name = names[index].encode()[:DIR_ENTRY_SIZE - 8]
            struct.pack_into("<I", answer, 84 - 8, 1)
            answer[88 - 8 + 7] = len(name)
            answer[88 - 8 + 8:88 - 8 + 8 + len(name)] = name
            listing[1] += 1
        return bytes(answer)

    def rewind_dir(self, data):
        self._listing(data)[1] = 0
        return struct.pack("<I", OK)

    def close_dir(self, data):
        self._listing(data)
        del self._listings[u32(data, 80)]
        return struct.pack("<I", OK)

    def change_dir(self, data):
        directory = self._directory(data)
        self.directories.add(directory)
        self.current = directory
        return struct.pack("<I", OK)


FILE_OPERATIONS = {1: FileStore.open, 2: FileStore.close, 3: FileStore.read, 4: FileStore.write,
                   5: FileStore.seek, 6: FileStore.delete, 7: FileStore.open_dir, 8: FileStore.read_dir,
                   9: FileStore.close_dir, 10: FileStore.change_dir, 11: FileStore.size,
                   12: FileStore.rewind_dir}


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
    recorder = conn.controller.recorder
    try:
        if group == GROUP_FEEDERS and operation in FEEDER_OPERATIONS:
            answer = FEEDER_OPERATIONS[operation](recorder, conn, data)
        elif group == GROUP_FILES and operation in FILE_OPERATIONS:
            answer = FILE_OPERATIONS[operation](recorder.files, data)
        else:
            raise RecorderResult(FAILED, "no such recorder operation")
    except RecorderResult as refusal:
        # A seek's answer is the signed new position only: a refused one has position -1.
        is_seek = group == GROUP_FILES and FILE_OPERATIONS.get(operation) is FileStore.seek
        answer = struct.pack("<i", -1) if is_seek else struct.pack("<I", refusal.result)
    return answer.ljust(ANSWER_SIZE - 8, b"\0")
