"""One accepted connection on a device node: framing, protection, policy, faults, dispatch."""

import struct

from commands import COMMANDS, Refused, new_token
from constants import (
    CMD_CERTIFICATE, CMD_ERROR, COMMAND_MASK, CMD_KEY_AGREEMENT, ERR_ACCESS_DENIED, ERR_MALFORMED,
    ERR_UNKNOWN_COMMAND, FLAG_ENCRYPTED, HEADER_SIZE, MAX_PACKET, REQUEST_OVERHEAD, SERVICE_CONTROLLER,
    SERVICE_RECORDER, SIZE_MASK, STATE_HIGH_SECURITY, TAG_SIZE, TOKEN_SIZE, UNPROTECTED_COMMANDS)
from faults import ConnectionDropped

SECURITY_REQUESTS = frozenset({CMD_CERTIFICATE, CMD_KEY_AGREEMENT})
NO_TOKEN = bytes(TOKEN_SIZE)


def is_protected(service, cmd):
    return service == SERVICE_CONTROLLER and cmd & COMMAND_MASK not in UNPROTECTED_COMMANDS


def header(size, seq, cmd, service, flags=0):
    return struct.pack("<HHHBB", size, seq, cmd, service, flags)


class Request:
    def __init__(self, data, token, encrypted):
        self.data = data            # plaintext packet, header first, without the token
        self.token = token
        self.encrypted = encrypted
        _, self.seq, self.cmd, self.service, self.flags = struct.unpack_from("<HHHBB", data)


class Connection:
    def __init__(self, controller, sock, number, node, peer):
        self.controller = controller
        self.sock = sock
        self.number = number
        self.node = node
        self.peer = peer                  # peers.Peer of the connecting process
        self.status_seen = False          # a status query came on this connection
        self.transfer_failed = False      # a repository chunk failed: the reset request comes next
        self.tunnel_objects = set()       # objects of the last tunnel request the host must delete
        self.session = None               # security.Session once the key agreement is done
        self.ecdh_key = None              # from the certificate response
        self.certificate_identity = None  # the identity that certificate response showed
        self.token = NO_TOKEN

    @property
    def scenario(self):
        return self.controller.scenario

    @property
    def identity(self):
        return self.controller.identity

    @property
    def mode(self):
        return self.session.mode if self.session else "none"

    def logged_in(self):
        return self.token != NO_TOKEN

    def start_session(self):
        self.token = new_token()
        return self.token

    def end_session(self):
        self.token = NO_TOKEN

    def violation(self, reason):
        """Logs a request the controller refuses as one a host must not send; returns the reason."""
        self.controller.log.refusal(self.number, self.node, reason)
        return reason

    # -- one packet in, its answer out ------------------------------------------------------------

    def handle(self, wire):
        """Returns False when the connection is to be dropped."""
        self.controller.log.packet(self.number, self.node, "in", self.mode, wire)
        seq = cmd = None
        service = SERVICE_CONTROLLER
        if len(wire) >= HEADER_SIZE:
            _, seq, cmd, service, _ = struct.unpack_from("<HHHBB", wire)
        faults = self.controller.faults
        if faults.take("drop_connection", self.node, cmd, seq):
            return False
        entry = request = None
        try:
            # Opened first: the receive counter moves on even when nothing answers.
            request = self._open(wire)
            entry = COMMANDS.get((request.service, request.cmd & COMMAND_MASK))
            if faults.take("no_answer", self.node, cmd, seq):
                self._settle(entry, request, None)
                return True
            self._check(request, entry)
            body, response_cmd = self._carry_out(request, entry)
        except ConnectionDropped:
            self._settle(entry, request, None)
            return False
        except Refused as refusal:
            self.violation(str(refusal))
            body, response_cmd = struct.pack("<I", refusal.code), CMD_ERROR
        capacity = entry.capacity if entry else MAX_PACKET
        delivered = self._answer(body, response_cmd, service, capacity, cmd, seq or 0)
        self._settle(entry, request, body if delivered and response_cmd != CMD_ERROR else None)
        return True

    def _carry_out(self, request, entry):
        """The answer's body and command: the handler's, unless a fault answers instead."""
        faults = self.controller.faults
        fault = faults.take("error_response", self.node, request.cmd, request.seq)
        if fault:
            return struct.pack("<I", fault.code), CMD_ERROR
        fault = faults.take("command_status", self.node, request.cmd, request.seq)
        if fault:
            # Not carried out: the status, then zeros far enough for every answer's counts.
            return struct.pack("<I", fault.code) + bytes(min(48, entry.capacity) - 12), request.cmd
        return entry.handler(self, request), request.cmd

    def _settle(self, entry, request, body):
        """Tells a command what answer the host took: its body, or None when the host got none it
        could use (an error response, or a fault kept it away)."""
        if entry is not None and request is not None and entry.settle is not None \
                and len(request.data) == entry.request_size:
            entry.settle(self, request, body)

    def _open(self, wire):
        """Checks the framing and removes the protection; the plaintext request."""
        if len(wire) < HEADER_SIZE:
            raise Refused(ERR_MALFORMED, "runt request")
        size, seq, cmd, service, flags = struct.unpack_from("<HHHBB", wire)
        if size & SIZE_MASK != len(wire) or len(wire) > MAX_PACKET:
            raise Refused(ERR_MALFORMED, "size field does not match the packet")
        # Event-recorder packets are taken encrypted or clear.
        if not (self.session and flags & FLAG_ENCRYPTED
                and (is_protected(service, cmd) or service != SERVICE_CONTROLLER)):
            return Request(wire, NO_TOKEN, False)
        if len(wire) < HEADER_SIZE + REQUEST_OVERHEAD:
            raise Refused(ERR_MALFORMED, "protected request too short")
        plain = self.session.open(wire)
        if plain is None:
            raise Refused(ERR_ACCESS_DENIED, "tag mismatch")
        size = (size & ~SIZE_MASK) | (len(wire) - REQUEST_OVERHEAD)
        return Request(header(size, seq, cmd, service, flags) + plain[:-TOKEN_SIZE],
                       plain[-TOKEN_SIZE:], True)

    def _check(self, request, entry):
        if entry is None:
            raise Refused(ERR_UNKNOWN_COMMAND, "unknown command")
        if len(request.data) != entry.request_size:
            raise Refused(ERR_MALFORMED, "request size")
        if not entry.sequence_ok(request.seq):
            raise Refused(ERR_MALFORMED, "sequence")
        # The recorder client sends its latest request again after resetting its channel.
        if entry.counted(request.seq) and self.peer.sequence_reused(
                request.service, request.seq, request.data, request.service == SERVICE_RECORDER, self.number):
            raise Refused(ERR_MALFORMED, "sequence %d reused by the process" % request.seq)
        security_request = request.cmd & COMMAND_MASK in SECURITY_REQUESTS
        if request.flags != (FLAG_ENCRYPTED if security_request or request.encrypted else 0):
            raise Refused(ERR_MALFORMED, "flags")
        if not is_protected(request.service, request.cmd):
            return
        if self.session:
            if not request.encrypted:
                raise Refused(ERR_ACCESS_DENIED, "clear request on a secured connection")
            if request.token != self.token:
                raise Refused(ERR_ACCESS_DENIED, "wrong session token")
        elif entry.login or self.scenario.effective_security_state() >= STATE_HIGH_SECURITY:
            raise Refused(ERR_ACCESS_DENIED, "needs a secured connection")

    def _answer(self, body, cmd, service, capacity, request_cmd, seq):
        """The response, preceded by wrong-sequence copies when that fault fires. Faults match
        the request's command and sequence. False when a fault kept the host from taking it."""
        faults = self.controller.faults
        cut = faults.take("cut", self.node, request_cmd, seq)
        if cut:
            body = body[:cut.length - HEADER_SIZE]
        delivered = True
        if faults.take("oversize", self.node, request_cmd, seq):
            body += bytes(max(0, capacity + 1 - HEADER_SIZE - len(body)))
            delivered = False
        wrong = faults.take("wrong_sequence", self.node, request_cmd, seq)
        copies = wrong.copies if wrong else 0
        for copy in range(copies):
            self._send(body, (seq + 1 + copy) & 0xFFFF, cmd, service, request_cmd, seq)
        # The host gives up after its third mismatch.
        return self._send(body, seq, cmd, service, request_cmd, seq) and delivered and copies < 3

    def _send(self, body, out_seq, cmd, service, request_cmd, seq):
        """Sends one packet; False when a fault damaged it."""
        faults = self.controller.faults
        protected = self.session is not None and is_protected(service, cmd)
        size = HEADER_SIZE + len(body) + (TAG_SIZE if protected else 0)
        head = header(size, out_seq, cmd, service, FLAG_ENCRYPTED if protected else 0)
        intact = False
        if faults.take("runt", self.node, request_cmd, seq):
            wire = head[:HEADER_SIZE - 1]
        elif faults.take("short_packet", self.node, request_cmd, seq):
            # The host refuses a short packet before decrypting it, so it is not sealed and
            # both counters stay in step.
            wire = head + (bytes(size - HEADER_SIZE - 1) if protected else body[:-1])
        elif protected:
            wire = bytearray(head + self.session.seal(body))
            intact = not faults.take("corrupt_tag", self.node, request_cmd, seq)
            if not intact:
                wire[-1] ^= 0x01
            wire = bytes(wire)
        else:
            wire, intact = head + body, True
        # Logged first, so a host that has its answer finds it in the log.
        self.controller.log.packet(self.number, self.node, "out", self.mode, wire)
        self.sock.send(wire)
        return intact
