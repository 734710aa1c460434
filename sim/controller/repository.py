"""The component repository's file transfer (command 0x0129, sub-operation 7), 2,048 bytes a chunk."""

import os
import struct

from commands import REFUSED, c_string, command, malformed, require_zero, text_of, u32
from constants import CMD_REPOSITORY
from scenario import ScenarioError, add_key

CHUNK = 2048


def _repository(value):
    if not isinstance(value, dict):
        raise ScenarioError("must be an object of file name -> source")
    for name, source in value.items():
        if not 0 < len(name.encode()) <= 127 or "\0" in name:
            raise ScenarioError("file names are 1..127 bytes without NUL")
        if not (isinstance(source, dict) and len(source) == 1 and set(source) <= {"text", "file"}
                and isinstance(next(iter(source.values())), str)):
            raise ScenarioError('%r: the source is {"text": TEXT} or {"file": PATH}' % name)


add_key("repository", {}, _repository)


def _chunk(source, offset):
    """Up to one chunk at offset, or None when offset is past the end or the file is missing."""
    if "text" in source:
        content = source["text"].encode()
        return content[offset:offset + CHUNK] if offset <= len(content) else None
    try:
        with open(source["file"], "rb") as f:
            if offset > os.fstat(f.fileno()).st_size:
                return None
            f.seek(offset)
            return f.read(CHUNK)
    except OSError:
        return None


def _settle(conn, request, body):
    """A chunk the host did not take as a success ends the download, and the connection waits for
    the reset request; a full chunk keeps the download going at the next offset."""
    offset, name = u32(request.data, 16), text_of(request.data[24:152])
    transfers = conn.peer.transfers
    transfers.pop(name, None)
    if body is None or u32(body, 0) or name and u32(body, 16) > CHUNK:
        conn.transfer_failed = True
    elif name and u32(body, 16) == CHUNK:
        transfers[name] = offset + CHUNK


@command(CMD_REPOSITORY, 152, 2088, settle=_settle)
def repository_chunk(conn, request):
    data = request.data
    if u32(data, 8) != 7:
        raise malformed("repository transfer is sub-operation 7")
    require_zero(data, 12, 16, "bytes 12..15")
    require_zero(data, 20, 24, "bytes 20..23")
    offset, name = u32(data, 16), c_string(data[24:152], "file name")
    refused = struct.pack("<I", REFUSED)
    if not name:
        # The reset request a host sends after a failed transfer.
        if offset:
            return refused
        conn.transfer_failed = False
        return bytes(4 + 16 + 12)
    if conn.transfer_failed:
        conn.violation("repository chunk after a failed one without the reset request")
        return refused
    if offset and conn.peer.transfers.get(name) != offset:
        conn.violation("repository download of %s starting at offset %d" % (name, offset))
        return refused
    source = conn.scenario["repository"].get(name)
    chunk = None if source is None else _chunk(source, offset)
    if chunk is None:
        return refused
    length = len(chunk)
    if conn.controller.faults.take("long_chunk", conn.node, request.cmd, request.seq):
        chunk, length = chunk.ljust(CHUNK, b"\0"), CHUNK + 1
    return struct.pack("<I", 0) + bytes(12) + struct.pack("<I", length) + bytes(12) + chunk
