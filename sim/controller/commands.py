"""Command handlers, keyed by (service, command). Each handler gets the connection and the request
and returns the response body (the bytes after the 8-byte header) or raises Refused."""

import hashlib
import secrets
import string
import struct

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization

import security
from constants import (
    CMD_CERT_LOGIN, CMD_CERTIFICATE, CMD_FLASH_INFO, CMD_KEY_AGREEMENT, CMD_LOGIN, CMD_PING, CMD_PROBE, CMD_STATUS,
    ERR_MALFORMED, ERR_UNKNOWN_COMMAND, SEQ_CERT_LOGIN, SEQ_CERTIFICATE, SEQ_KEY_AGREEMENT, SEQ_LOGIN, SEQ_LOGOUT,
    SEQ_PING, SEQ_PROBE, SEQ_STATUS, SERVICE_CONTROLLER, STATE_FIPS, TOKEN_SIZE)
from scenario import DEFAULT_PRIVILEGES

# Command status for a refusal by the controller (any non-zero value is one).
REFUSED = 1


class Refused(Exception):
    """Answer with an error response (command 0xFFFF) carrying this code."""

    def __init__(self, code, reason):
        super().__init__(reason)
        self.code = code


# Sequences of the host's command counter.
COMMAND_COUNTER = range(1, 0xFFFF)


class Command:
    def __init__(self, handler, request_size, capacity, seqs, counter, login, settle):
        self.handler = handler
        self.request_size = request_size  # exact plaintext size
        self.capacity = capacity          # the host's response buffer for this command
        self.seqs = seqs                  # fixed sequence numbers the host uses for it
        self.counter = counter            # sequences of a counter it is also accepted with, or None
        self.login = login                # carries credentials: only on a secured connection
        self.settle = settle              # called with (conn, request, answer body or None) once answered

    def sequence_ok(self, seq):
        return seq in self.seqs or self.counted(seq)

    def counted(self, seq):
        """A sequence drawn from a counter: one the process must not use again soon."""
        return seq not in self.seqs and self.counter is not None and seq in self.counter


COMMANDS = {}


def command(cmd, request_size, capacity, seqs=(), counter=COMMAND_COUNTER, service=SERVICE_CONTROLLER,
            login=False, settle=None):
    def register(handler):
        COMMANDS[(service, cmd)] = Command(handler, request_size, capacity, frozenset(seqs),
                                           counter, login, settle)
        return handler
    return register


def malformed(reason):
    return Refused(ERR_MALFORMED, reason)


def require_zero(data, start, end, what):
    if any(data[start:end]):
        raise malformed("%s must be zero" % what)


def c_string(field, what):
    """A NUL-terminated text inside a fixed, otherwise zero field."""
    end = field.find(b"\0")
    if end < 0:
        raise malformed("%s is not NUL-terminated" % what)
    require_zero(field, end, len(field), "%s padding" % what)
    return text_of(field)


def text_of(field):
    """The text of a field up to its first NUL, unchecked (of a request already judged)."""
    return field.partition(b"\0")[0].decode("utf-8", "replace")


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def new_token():
    """32 printable characters, so the host can send the token as an HTTP header."""
    alphabet = string.ascii_letters + string.digits
    return "".join(secrets.choice(alphabet) for _ in range(TOKEN_SIZE)).encode()


def _login_token(conn, request):
    """The token of a successful login; the unprintable_token fault puts a line break into it, which
    a host would turn into a header of its own if it sent the token as it is."""
    token = conn.start_session()
    if conn.controller.faults.take("unprintable_token", conn.node, request.cmd, request.seq):
        conn.token = token = token[:10] + b"\r\n" + token[12:]
    return token


@command(CMD_STATUS, 8, 100, seqs=(SEQ_STATUS,))
def status(conn, request):
    conn.status_seen = True
    model, generation, major, minor, date = conn.scenario.status_fields()
    body = bytearray(92)
    body[16 - 8] = minor
    body[17 - 8] = major
    struct.pack_into("<H", body, 20 - 8, date)
    body[68 - 8] = model
    body[71 - 8] = generation
    body[72 - 8] = conn.scenario["security_state"]
    return bytes(body)


@command(CMD_PING, 16, 16, seqs=(SEQ_PING,), counter=None)
def ping(conn, request):
    # The host sends the ping's command as it is; bit 15 set is another request.
    if request.cmd != CMD_PING:
        raise malformed("ping with command bit 15 set")
    require_zero(request.data, 8, 16, "ping body")
    return bytes(8)


@command(CMD_PROBE, 8, 24, seqs=(SEQ_PROBE,))
def probe(conn, request):
    return bytes(16)


@command(CMD_FLASH_INFO, 12, 189)
def flash_info(conn, request):
    # Sub-operation 4 is the only one a host asks for: the flash information text.
    if u32(request.data, 8) != 4:
        raise malformed("flash information is sub-operation 4")
    body = bytearray(189 - 8)
    text = conn.scenario["pass_string"].encode()
    body[66 - 8:66 - 8 + len(text)] = text
    return bytes(body)


def _require_security(conn):
    if conn.scenario["generation"] < 5:
        raise Refused(ERR_UNKNOWN_COMMAND, "channel security needs generation 5 or later")


@command(CMD_CERTIFICATE, 10, 3602, seqs=(SEQ_CERTIFICATE,), counter=None)
def certificate(conn, request):
    _require_security(conn)
    if u16(request.data, 8) != 1:
        raise malformed("certificate request must carry u16 1 at offset 8")
    # The host learns the controller's state on this connection before it negotiates.
    if not conn.status_seen:
        conn.violation("certificate request without a status query first")
        return struct.pack("<I", REFUSED)
    identity = conn.identity
    conn.ecdh_key, point = security.new_ecdh_key()
    conn.certificate_identity = identity
    signature = bytearray(identity.sign_ecdh_key(point))
    if conn.controller.faults.take("corrupt_signature", conn.node, request.cmd, request.seq):
        signature[len(signature) // 2] ^= 0x01
    body = bytearray(3602 - 8)
    struct.pack_into("<IH", body, 0, 0, len(identity.der))
    body[14 - 8:14 - 8 + len(identity.der)] = identity.der
    struct.pack_into("<H", body, 3086 - 8, len(point))
    body[3088 - 8:3088 - 8 + len(point)] = point
    struct.pack_into("<H", body, 3344 - 8, len(signature))
    body[3346 - 8:3346 - 8 + len(signature)] = signature
    return bytes(body)


def _session_key_rsa(conn, data):
    if not conn.certificate_identity.is_rsa:
        raise ValueError("RSA key agreement with an EC certificate")
    wrapped_len, session_len = u16(data, 8), u16(data, 284)
    if not 0 < wrapped_len <= 256 or u16(data, 282) != 0 or not 0 < session_len <= 598 \
            or session_len % 16:
        raise ValueError("bad RSA key-agreement lengths")
    if any(data[10 + wrapped_len:266]) or any(data[286 + session_len:884]):
        raise ValueError("non-zero bytes after the RSA key-agreement fields")
    wrapping_key = conn.certificate_identity.unwrap_rsa(data[10:10 + wrapped_len])
    if len(wrapping_key) != 32:
        raise ValueError("wrapping key is not 32 bytes")
    key = security.unwrap_session_key(wrapping_key, data[266:282], data[286:286 + session_len])
    return key, key


def _session_key_ecdhe(conn, data):
    point_len = u16(data, 8)
    if point_len != 97:
        raise ValueError("host ECDH key must be a 97-byte uncompressed P-384 point")
    if any(data[10 + point_len:884]):
        raise ValueError("non-zero bytes after the host's ECDH key")
    point = data[10:10 + point_len]
    return security.ecdhe_session_key(conn.ecdh_key, point), point


@command(CMD_KEY_AGREEMENT, 901, 28, seqs=(SEQ_KEY_AGREEMENT,), counter=None)
def key_agreement(conn, request):
    _require_security(conn)
    data = request.data
    mode = data[900]
    if mode not in (0, 1):
        raise malformed("key-agreement mode byte must be 0 or 1")
    require_zero(data, 884 + 12, 900, "send IV block bytes 12..15")
    refused = struct.pack("<I", REFUSED) + bytes(16)
    # One key agreement per connection, after the certificate; above FIPS only ECDHE.
    if conn.session is not None or conn.certificate_identity is None:
        return refused
    if mode == 0 and conn.scenario.effective_security_state() > STATE_FIPS:
        return refused
    try:
        key, host_key = _session_key_ecdhe(conn, data) if mode else _session_key_rsa(conn, data)
    except ValueError:
        return refused
    # Every channel needs a fresh key of the host's and an IV that is not all zeros.
    if not any(data[884:896]):
        conn.violation("all-zero IV in the key agreement")
        return refused
    if not conn.controller.fresh_host_key(host_key):
        conn.violation("host key-agreement key reused from an earlier channel")
        return refused
    body = bytes(4) + security.new_iv_block()
    ka_hash = hashlib.sha384(data[8:901] + body).digest()
    conn.session = security.Session("ecdhe" if mode else "rsa", key, data[884:896], body[4:16],
                                    ka_hash)
    return body


def _login_response(status, privileges=0, token=bytes(TOKEN_SIZE)):
    body = bytearray(56 - 8)
    struct.pack_into("<I", body, 0, status)
    struct.pack_into("<I", body, 20 - 8, privileges)
    body[24 - 8:56 - 8] = token
    return bytes(body)


@command(CMD_LOGIN, 268, 56, seqs=(SEQ_LOGIN, SEQ_LOGOUT), counter=None, login=True)
def login_or_logout(conn, request):
    data = request.data
    operation = u32(data, 8)
    if (operation, request.seq) not in ((0, SEQ_LOGIN), (1, SEQ_LOGOUT)):
        raise malformed("operation %d does not match sequence 0x%04X" % (operation, request.seq))
    if operation == 1:
        require_zero(data, 12, 268, "logout body")
        if not conn.logged_in():
            return _login_response(REFUSED)
        conn.end_session()
        return _login_response(0)
    user = c_string(data[12:140], "user name")
    password = c_string(data[140:268], "password")
    entry = conn.scenario["users"].get(user)
    if conn.logged_in() or entry is None or entry.get("password") is None \
            or not secrets.compare_digest(entry["password"].encode(), password.encode()):
        return _login_response(REFUSED)
    privileges = entry.get("privileges", DEFAULT_PRIVILEGES)
    return _login_response(0, privileges, _login_token(conn, request))


@command(CMD_CERT_LOGIN, 3600, 44, seqs=(SEQ_CERT_LOGIN,), counter=None, login=True)
def certificate_login(conn, request):
    data = request.data
    require_zero(data, 8, 16, "bytes 8..15")
    cert_len, sig_len = u32(data, 16), u32(data, 20)
    if not (0 < cert_len <= 3064 and 0 < sig_len <= 512):
        raise malformed("certificate or signature length out of range")
    require_zero(data, 24 + sig_len, 536, "signature room")
    require_zero(data, 536 + cert_len, 3600, "certificate room")
    body = bytearray(44 - 8)
    struct.pack_into("<I", body, 0, REFUSED)
    der = data[536:536 + cert_len]
    registered = any("certificate" in entry and _der(entry["certificate"]) == der
                     for entry in conn.scenario["users"].values())
    if not registered or conn.logged_in():
        return bytes(body)
    try:
        security.verify_client_signature(x509.load_der_x509_certificate(der),
                                         conn.session.ka_hash, data[24:24 + sig_len])
    except (InvalidSignature, ValueError):
        return bytes(body)
    struct.pack_into("<I", body, 0, 0)
    body[12 - 8:44 - 8] = _login_token(conn, request)
    return bytes(body)


def _der(pem):
    return x509.load_pem_x509_certificate(pem.encode()).public_bytes(
        serialization.Encoding.DER)
