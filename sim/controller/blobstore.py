"""The BLOB store: named binary objects in namespaces (command 0x011C) and its legacy listing
(command 0x0108). The Redfish operation hands its HTTP text to redfish.py."""

import re
import struct

from commands import c_string, command, malformed, require_zero, text_of, u16, u32
from scenario import add_key, integer, optional
from constants import (
    BLOB_BAD_ARGUMENT, BLOB_NOT_FOUND, BLOB_OK, BLOB_PRECONDITION, BLOB_TOO_LARGE, CMD_BLOB,
    CMD_BLOB_LIST, MAX_PACKET, TAG_SIZE)

BLOB_CHUNK = 3820                # most data bytes one write, read or inline Redfish text carries
MAX_OBJECT = 32 * 1024 * 1024    # the host reads no larger object
ATTRIBUTES_SIZE = 368
NO_NEW_ETAG = b"\xff" * 63
# (offset, size) of the text fields of the attribute block.
ATTRIBUTE_TEXTS = ((4, 64), (68, 32), (100, 64), (164, 64), (228, 140))
ETAG_FIELD = 100
CONTENT_TYPE = "application/json"  # the host creates every object with this one
LIST_MORE = 1
TUNNEL_NAMESPACE = "volatile"
TUNNEL_KEY = re.compile("[A-Z]{31}")
# A listing answer must fit the host's 4,096-byte buffer after the tag of a secured connection.
LIST_TEXT_ROOM = MAX_PACKET - TAG_SIZE - 44 - 1


# Most names in one listing answer; null: as many as fit.
add_key("blob_list_batch", None, optional(integer(1, 1000)))


class BlobStatus(Exception):
    """Answer the operation with this command status and nothing else."""

    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status


def default_attributes():
    block = bytearray(ATTRIBUTES_SIZE)
    block[0] = 2
    for (offset, _), text in zip(ATTRIBUTE_TEXTS, (CONTENT_TYPE.encode(), b"identity", b"00000000",
                                                   b"libtalrix", b"none")):
        block[offset:offset + len(text)] = text
    return bytes(block)


class BlobObject:
    def __init__(self, attributes, etag):
        self.attributes = attributes
        self.etag = etag
        self.data = bytearray()
        self.finalized = False

    def info(self):
        """The attribute block with the object's current ETag."""
        block = bytearray(self.attributes)
        block[ETAG_FIELD:ETAG_FIELD + 64] = self.etag.encode().ljust(64, b"\0")
        return bytes(block)


class BlobStore:
    def __init__(self):
        self.reset()

    def reset(self):
        self._objects = {}   # (namespace, key) -> BlobObject, in creation order
        self._changes = 0

    def get(self, name):
        obj = self._objects.get(name)
        if obj is None:
            raise BlobStatus(BLOB_NOT_FOUND, "no object %s/%s" % name)
        return obj

    def matched(self, name, if_match):
        obj = self.get(name)
        if if_match and if_match != obj.etag:
            raise BlobStatus(BLOB_PRECONDITION, "If-Match %r, object has %r" % (if_match, obj.etag))
        return obj

    def create(self, name, attributes, if_none_match=""):
        existing = self._objects.get(name)
        if existing is not None and if_none_match and if_none_match in ("*", existing.etag):
            raise BlobStatus(BLOB_PRECONDITION, "If-None-Match %r" % if_none_match)
        self._objects.pop(name, None)
        etag = c_string(attributes[ETAG_FIELD:ETAG_FIELD + 64], "ETag")
        self._objects[name] = obj = BlobObject(attributes, etag)
        return obj

    def write(self, obj, offset, data, new_etag):
        if offset > len(obj.data):
            raise BlobStatus(BLOB_BAD_ARGUMENT, "write at %d past the end %d" % (offset, len(obj.data)))
        if offset + len(data) > MAX_OBJECT:
            raise BlobStatus(BLOB_TOO_LARGE, "object would exceed %d bytes" % MAX_OBJECT)
        obj.data[offset:offset + len(data)] = data
        if new_etag is None:
            self._changes += 1
            new_etag = "%08X" % self._changes
        obj.etag = new_etag

    def delete(self, name):
        del self._objects[name]

    def exists(self, name):
        return name in self._objects

    def names(self, namespace):
        return [key for ns, key in self._objects if ns == namespace]

    def put(self, name, data):
        """An object made by the controller itself (a Redfish answer too long to go inline)."""
        obj = self.create(name, default_attributes())
        self.write(obj, 0, data, obj.etag)

    def describe(self, namespace=None):
        return [{"namespace": ns, "key": key, "etag": obj.etag, "finalized": obj.finalized,
                 "data": obj.data.hex()}
                for (ns, key), obj in self._objects.items() if namespace in (None, ns)]


# -- request fields ---------------------------------------------------------------------------------

def _text(field, what):
    """A NUL-terminated text; one that fills its field is an argument the controller refuses."""
    if b"\0" not in field:
        raise BlobStatus(BLOB_BAD_ARGUMENT, "%s longer than its field" % what)
    return c_string(field, what)


def _name(field):
    namespace, key = _text(field[:16], "namespace"), _text(field[16:48], "key")
    if not namespace or not key or "/" in key:
        raise BlobStatus(BLOB_BAD_ARGUMENT, "namespace and key must be given, keys without '/'")
    return namespace, key


def _length(data, offset):
    length = u32(data, offset)
    if not 0 < length <= BLOB_CHUNK:
        raise BlobStatus(BLOB_BAD_ARGUMENT, "length %d is not 1..%d" % (length, BLOB_CHUNK))
    return length


def _attributes(block):
    require_zero(block, 1, 4, "attribute kind bytes 1..3")
    for offset, size in ATTRIBUTE_TEXTS:
        _text(block[offset:offset + size], "attribute text")
    return bytes(block)


# -- operations: each returns the answer after the status word ------------------------------------

def _create(conn, data):
    require_zero(data, 492, len(data), "bytes after If-None-Match")
    name, attributes = _name(data[12:60]), _attributes(data[60:428])
    offset, size = ATTRIBUTE_TEXTS[0]
    content_type = text_of(attributes[offset:offset + size])
    if content_type != CONTENT_TYPE:
        raise BlobStatus(BLOB_BAD_ARGUMENT, conn.violation(
            "BLOB Create of %s/%s with content type %r" % (name + (content_type,))))
    conn.controller.blobs.create(name, attributes, _text(data[428:492], "If-None-Match"))
    conn.peer.informed.discard(name)
    return b""


def _write(conn, data):
    store = conn.controller.blobs
    name, if_match = _name(data[12:60]), _text(data[60:124], "If-Match")
    offset, length = u32(data, 124), _length(data, 128)
    require_zero(data, 196 + length, len(data), "bytes after the data")
    new_etag = None
    if data[132:195] != NO_NEW_ETAG:
        new_etag = _text(data[132:196], "new ETag")
        if not new_etag:
            raise BlobStatus(BLOB_BAD_ARGUMENT, "empty new ETag")
    elif data[195]:
        raise malformed("byte after an absent new ETag must be zero")
    store.write(store.matched(name, if_match), offset, data[196:196 + length], new_etag)
    return b""


def _get_info(conn, data):
    require_zero(data, 60, len(data), "bytes after the name")
    name = _name(data[12:60])
    obj = conn.controller.blobs.get(name)
    conn.peer.informed.add(name)
    return struct.pack("<I", len(obj.data)) + obj.info()


def _read(conn, data):
    require_zero(data, 132, len(data), "bytes after If-Match")
    name, offset, length = _name(data[12:60]), u32(data, 60), _length(data, 64)
    obj = conn.controller.blobs.matched(name, _text(data[68:132], "If-Match"))
    if offset > len(obj.data):
        raise BlobStatus(BLOB_BAD_ARGUMENT, "read at %d past the end %d" % (offset, len(obj.data)))
    # A host learns the length first and then asks for every byte that is left, a chunk at a time.
    if name not in conn.peer.informed:
        raise BlobStatus(BLOB_BAD_ARGUMENT, conn.violation("BLOB Read of %s/%s without GetInfo first" % name))
    if length != min(len(obj.data) - offset, BLOB_CHUNK):
        raise BlobStatus(BLOB_BAD_ARGUMENT, conn.violation(
            "BLOB Read of %d bytes at %d of %d" % (length, offset, len(obj.data))))
    chunk = bytes(obj.data[offset:offset + length])
    if offset + length == len(obj.data):
        conn.peer.informed.discard(name)
    return struct.pack("<I", len(chunk)) + chunk


def _delete(conn, data):
    require_zero(data, 124, len(data), "bytes after If-Match")
    store = conn.controller.blobs
    name = _name(data[12:60])
    store.matched(name, _text(data[60:124], "If-Match"))
    store.delete(name)
    conn.peer.informed.discard(name)
    return b""


def _finalize(conn, data):
    require_zero(data, 124, len(data), "bytes after If-Match")
    conn.controller.blobs.matched(_name(data[12:60]), _text(data[60:124], "If-Match")).finalized = True
    return b""


def _tunnel_violation(conn, reason):
    return BlobStatus(BLOB_BAD_ARGUMENT, conn.violation(reason))


def _redfish(conn, data):
    store = conn.controller.blobs
    in_blob = u32(data, 12)
    if in_blob not in (0, 1):
        raise malformed("request-in-BLOB flag must be 0 or 1")
    response_name = _name(data[16:64])
    left = sorted("%s/%s" % name for name in conn.tunnel_objects if store.exists(name))
    conn.tunnel_objects = set()
    if left:
        raise _tunnel_violation(conn, "tunnel objects left undeleted: %s" % ", ".join(left))
    if response_name[0] != TUNNEL_NAMESPACE or not TUNNEL_KEY.fullmatch(response_name[1]):
        raise _tunnel_violation(conn, "tunnel answer name %s/%s" % response_name)
    if in_blob:
        # The length field belongs to the inline form; the object says how long the text is.
        require_zero(data, 116, len(data), "bytes after the request object's name")
        request_name = _name(data[68:116])
        text = bytes(store.get(request_name).data)
        conn.tunnel_objects.add(request_name)
        if len(text) <= BLOB_CHUNK:
            raise _tunnel_violation(conn, "tunnel request of %d bytes sent through an object" % len(text))
    else:
        length = _length(data, 64)
        require_zero(data, 68 + length, len(data), "bytes after the inline request")
        text = data[68:68 + length]
    answer = conn.controller.redfish.handle(conn, text)
    if len(answer) <= BLOB_CHUNK:
        return struct.pack("<II", 0, len(answer)) + answer
    store.put(response_name, answer)
    return struct.pack("<II", 1, len(answer))


OPERATIONS = {1: _create, 2: _write, 3: _get_info, 4: _read, 5: _delete, 6: _finalize, 7: _redfish}


def _settle(conn, request, body):
    """An answer that came through an object is the host's to delete once it has it."""
    if body is not None and request.data[8] == 7 and u32(body, 0) == BLOB_OK and u32(body, 4) == 1:
        conn.tunnel_objects.add(_name(request.data[16:64]))


@command(CMD_BLOB, 4016, 4096, settle=_settle)
def blob(conn, request):
    data = request.data
    operation = OPERATIONS.get(data[8])
    if operation is None:
        raise malformed("unknown BLOB operation %d" % data[8])
    require_zero(data, 9, 12, "bytes 9..11")
    try:
        if data[8] in (1, 2):
            refusal = conn.controller.faults.take_blob_refusal(conn.node, _name(data[12:60])[1])
            if refusal:
                return struct.pack("<I", refusal.code)
        return struct.pack("<I", BLOB_OK) + operation(conn, data)
    except BlobStatus as refusal:
        return struct.pack("<I", refusal.status)


def _settle_list(conn, request, body):
    """A listing goes on from where the last batch the host took ended."""
    namespace, start = text_of(request.data[16:28]), u32(request.data, 32)
    status = None if body is None else u32(body, 0)
    if status == LIST_MORE:
        conn.peer.listings[namespace] = start + u32(body, 32)
    elif status == BLOB_OK:
        conn.peer.listings.pop(namespace, None)


@command(CMD_BLOB_LIST, 80, 4096, settle=_settle_list)
def blob_list(conn, request):
    data = request.data
    if data[8] != 7 or data[9] or u16(data, 10) != 25:
        raise malformed("list request must carry 7 at 8 and u16 25 at 10")
    require_zero(data, 12, 16, "bytes 12..15")
    if data[28:32] != b"/\0\0\0":
        raise malformed('list separator must be "/"')
    require_zero(data, 36, len(data), "bytes after the count")
    namespace, start = c_string(data[16:28], "namespace"), u32(data, 32)
    names = conn.controller.blobs.names(namespace)
    if not namespace or start > len(names):
        return struct.pack("<I", BLOB_BAD_ARGUMENT)
    if start and conn.peer.listings.get(namespace) != start:
        conn.violation("BLOB listing of %s starting at %d" % (namespace, start))
        return struct.pack("<I", BLOB_BAD_ARGUMENT)
    batch, room = [], LIST_TEXT_ROOM
    limit = conn.scenario["blob_list_batch"] or len(names)
    for key in names[start:start + limit]:
        room -= len(key.encode()) + bool(batch)
        if room < 0:
            break
        batch.append(key)
    status = LIST_MORE if start + len(batch) < len(names) else BLOB_OK
    text = "/".join(batch).encode() + b"\0"
    return struct.pack("<I", status) + bytes(40 - 12) + struct.pack("<I", len(batch)) + text
