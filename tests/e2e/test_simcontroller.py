"""The simulated controller, driven by a small host-side client of the channel protocol."""

import datetime
import hashlib
import hmac
import itertools
import json
import os
import re
import select
import signal
import socket
import struct
import subprocess
import time

import pytest
from cryptography import x509
from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding as asym_padding, rsa, utils
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.x509.oid import NameOID

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUN = os.path.join(REPO, "sim", "controller", "run.py")
NODE = "vmfs/devices/char/vmkdriver/ulvaanostrel-d0ccb%d"
LABEL, CONTEXT = b"TAMSELKD", b"OSTRELCHANNEL1"

DENIED, MALFORMED, UNKNOWN = 0xFFFF0004, 0xFFFF0002, 0xFFFF0001


# -- host-side client ------------------------------------------------------------------------------

def connect(sock, path):
    """Through a directory descriptor: tmp_path is longer than a socket address may be."""
    directory = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
    try:
        sock.connect("/proc/self/fd/%d/%s" % (directory, os.path.basename(path)))
    finally:
        os.close(directory)


def header(size, seq, cmd, service=0, flags=0):
    return struct.pack("<HHHBB", size, seq, cmd, service, flags)


def packet(seq, cmd, body=b"", flags=0, service=0):
    return header(8 + len(body), seq, cmd, service, flags) + body


def fields(wire):
    return struct.unpack_from("<HHHBB", wire)


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


class Gcm:
    def __init__(self, key, iv):
        self.aes, self.prefix, self.count = AESGCM(key), iv[:8], u32(iv, 8)

    def next_iv(self):
        iv = self.prefix + struct.pack("<I", self.count)
        self.count = (self.count + 1) & 0xFFFFFFFF
        return iv


class Client:
    """One connection to a node, as the host's device and channel layers would use it."""

    def __init__(self, sim, node=0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        connect(self.sock, os.path.join(sim.root, NODE % node))
        self.open_status = self.sock.recv(16)
        self.send_gcm = self.recv_gcm = None
        self.token = bytes(32)
        self.ka_hash = None

    def close(self):
        self.sock.close()

    def send(self, wire):
        self.sock.send(wire)

    def recv(self, timeout=5.0):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        return self.sock.recv(8192) if ready else None

    def exchange(self, wire, timeout=5.0):
        self.send(wire)
        return self.recv(timeout)

    # Protected packets: body ‖ token encrypted, header in clear with size + 48.
    def seal(self, plain):
        size, seq, cmd, service, flags = fields(plain)
        sealed = self.send_gcm.aes.encrypt(self.send_gcm.next_iv(), plain[8:] + self.token, None)
        return header(size + 48, seq, cmd, service, flags | 1) + sealed

    def unseal(self, wire):
        size, seq, cmd, service, flags = fields(wire)
        assert size == len(wire) and flags & 1
        body = self.recv_gcm.aes.decrypt(self.recv_gcm.next_iv(), wire[8:], None)
        return header(size - 16, seq, cmd, service, flags) + body

    def call(self, seq, cmd, body=b""):
        """A protected exchange on a secured connection."""
        return self.unseal(self.exchange(self.seal(packet(seq, cmd, body))))

    def secure(self, mode):
        ka_rsp = self.negotiate(mode)
        assert len(ka_rsp) == 28 and u32(ka_rsp, 8) == 0

    def negotiate(self, mode, send_iv=None, own=None, status_first=True):
        """Status, certificate and key agreement; the key-agreement answer. The host's IV and ECDH
        key are fresh unless given."""
        if status_first:
            assert len(self.exchange(packet(0xFF01, 0x0002))) == 100   # as a host learns the state
        cert_rsp = self.exchange(packet(0xFF03, 0x0140, struct.pack("<H", 1), flags=1))
        if len(cert_rsp) != 3602:
            return cert_rsp
        cert_len = struct.unpack_from("<H", cert_rsp, 12)[0]
        certificate = x509.load_der_x509_certificate(cert_rsp[14:14 + cert_len])
        point_len = struct.unpack_from("<H", cert_rsp, 3086)[0]
        point = cert_rsp[3088:3088 + point_len]
        sig_len = struct.unpack_from("<H", cert_rsp, 3344)[0]
        signature = cert_rsp[3346:3346 + sig_len]
        digest, prehashed = hashlib.sha512(point).digest(), utils.Prehashed(hashes.SHA512())
        public = certificate.public_key()
        if isinstance(public, rsa.RSAPublicKey):
            public.verify(signature, digest, asym_padding.PKCS1v15(), prehashed)
        else:
            public.verify(signature, digest, ec.ECDSA(prehashed))
        request = bytearray(901 - 8)
        send_iv = os.urandom(12) + bytes(4) if send_iv is None else send_iv
        if mode == "ecdhe":
            own = own or ec.generate_private_key(ec.SECP384R1())
            own_point = own.public_key().public_bytes(serialization.Encoding.X962,
                                                      serialization.PublicFormat.UncompressedPoint)
            struct.pack_into("<H", request, 0, len(own_point))
            request[2:2 + len(own_point)] = own_point
            secret = own.exchange(ec.ECDH(), ec.EllipticCurvePublicKey.from_encoded_point(
                ec.SECP384R1(), point))
            k = hashlib.sha384(secret).digest() + bytes(16)
            m = struct.pack("<I", 1) + LABEL + b"\0" + CONTEXT + struct.pack("<I", 512)
            key = hmac.new(k, m, hashlib.sha512).digest()[:32]
            request[892] = 1
        else:
            key, wrapping, iv = os.urandom(32), os.urandom(32), os.urandom(16)
            padder = padding.PKCS7(128).padder()
            encryptor = Cipher(algorithms.AES(wrapping), modes.CBC(iv)).encryptor()
            wrapped = encryptor.update(padder.update(key) + padder.finalize()) + encryptor.finalize()
            rsa_wrapped = public.encrypt(wrapping, asym_padding.PKCS1v15())
            struct.pack_into("<H", request, 0, len(rsa_wrapped))
            request[2:2 + len(rsa_wrapped)] = rsa_wrapped
            request[258:274] = iv
            struct.pack_into("<HH", request, 274, 0, len(wrapped))
            request[278:278 + len(wrapped)] = wrapped
        request[876:892] = send_iv
        ka_request = packet(0xFF04, 0x0141, bytes(request), flags=1)
        ka_rsp = self.exchange(ka_request)
        if len(ka_rsp) == 28 and u32(ka_rsp, 8) == 0:
            self.send_gcm, self.recv_gcm = Gcm(key, send_iv), Gcm(key, ka_rsp[12:24])
            self.ka_hash = hashlib.sha384(ka_request[8:901] + ka_rsp[8:28]).digest()
        return ka_rsp

    def login(self, user, password):
        body = struct.pack("<I", 0) + user.encode().ljust(128, b"\0") + password.encode().ljust(128, b"\0")
        rsp = self.call(0xFF05, 0x0078, body)
        if u32(rsp, 8) == 0:
            self.token = rsp[24:56]
        return rsp


class Simulator:
    def __init__(self, tmp_path, scenario=None, nodes=4):
        self.root, self.state = str(tmp_path / "root"), str(tmp_path / "state")
        argv = ["/usr/bin/python3", RUN, "--root", self.root, "--state", self.state,
                "--nodes", str(nodes)]
        if scenario is not None:
            path = tmp_path / "scenario.json"
            path.write_text(json.dumps(scenario))
            argv += ["--scenario", str(path)]
        self.process = subprocess.Popen(argv, stderr=subprocess.PIPE, text=True)
        ready = os.path.join(self.state, "controller.ready")
        deadline = time.monotonic() + 20
        while not os.path.exists(ready):
            assert self.process.poll() is None, self.process.stderr.read()
            assert time.monotonic() < deadline, "simulator did not get ready"
            time.sleep(0.05)
        self.ctl = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connect(self.ctl, os.path.join(self.state, "controller.ctl"))
        self.ctl_file = self.ctl.makefile("rw")

    def control(self, **request):
        self.ctl_file.write(json.dumps(request) + "\n")
        self.ctl_file.flush()
        return json.loads(self.ctl_file.readline())

    def ok(self, **request):
        reply = self.control(**request)
        assert reply == {"ok": True}, reply

    def entries(self):
        with open(os.path.join(self.state, "controller-requests.jsonl")) as f:
            return [json.loads(line) for line in f]

    def log(self):
        """The packets of the request log."""
        return [entry for entry in self.entries() if "refused" not in entry]

    def refusals(self):
        """The reasons of the request log's refusal lines."""
        return [entry["refused"] for entry in self.entries() if "refused" in entry]

    def stop(self):
        self.ctl.close()
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=10)


@pytest.fixture
def sim(tmp_path):
    simulator = Simulator(tmp_path)
    yield simulator
    if simulator.process.poll() is None:
        simulator.stop()


def self_signed(key):
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "host")])
    now = datetime.datetime.now(datetime.timezone.utc)
    return (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(1).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=1))
            .sign(key, hashes.SHA256()))


# -- tests -----------------------------------------------------------------------------------------

def test_start_scenario_reset_and_shutdown(tmp_path):
    sim = Simulator(tmp_path, scenario={"generation": 7, "firmware": "3.05"}, nodes=3)
    with open(os.path.join(sim.state, "controller.ready")) as f:
        assert int(f.read()) == sim.process.pid
    nodes = sorted(os.listdir(os.path.join(sim.root, os.path.dirname(NODE))))
    assert nodes == ["ulvaanostrel-d0ccb0", "ulvaanostrel-d0ccb1", "ulvaanostrel-d0ccb2"]
    sim.ok(op="set", key="generation", value=4)
    sim.ok(op="reset")                                  # back to the file's values
    rsp = Client(sim).exchange(packet(0xFF01, 0x0002))
    assert (rsp[71], rsp[17], rsp[16]) == (7, 3, 5)
    assert sim.stop() == 0
    assert os.listdir(os.path.join(sim.root, os.path.dirname(NODE))) == []
    assert sorted(os.listdir(sim.state)) == ["controller-cert.pem", "controller-events.jsonl",
                                             "controller-redfish.jsonl", "controller-requests.jsonl"]


@pytest.mark.parametrize("scenario, message", [
    ({"generation": "5"}, "generation must be an integer"),
    ({"firmware": "2"}, "firmware must be"),
    ({"colour": 1}, "unknown scenario key"),
])
def test_bad_scenario_stops_the_start(tmp_path, scenario, message):
    path = tmp_path / "s.json"
    path.write_text(json.dumps(scenario))
    done = subprocess.run(["/usr/bin/python3", RUN, "--root", str(tmp_path / "r"), "--state",
                           str(tmp_path / "s"), "--scenario", str(path)],
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 2 and message in done.stderr


def test_open_status_byte(sim):
    first = Client(sim, 0)
    assert first.open_status == b"\x00"
    assert Client(sim, 0).open_status == b"\x10"        # held by a live connection
    assert Client(sim, 1).open_status == b"\x00"
    first.close()
    assert Client(sim, 0).open_status == b"\x00"        # freed as soon as the host closes

    sim.ok(op="fault", name="denied", node=2)
    sim.ok(op="fault", name="busy", count=2)
    assert [Client(sim, 2).open_status for _ in range(3)] == [b"\x0d", b"\x10", b"\x10"]
    assert Client(sim, 2).open_status == b"\x00"        # both faults used up
    sim.ok(op="fault", name="denied", skip=1)
    assert [Client(sim, 3).open_status for _ in range(3)] == [b"\x00", b"\x0d", b"\x00"]   # the second one

    sim.ok(op="fault", name="no_nodes")
    assert os.listdir(os.path.join(sim.root, os.path.dirname(NODE))) == []
    sim.ok(op="clear_faults")
    assert Client(sim, 3).open_status == b"\x00"


def test_a_host_that_reopens_at_once_is_served(sim):
    # The close and the next open often reach the controller in one round of events.
    for _ in range(200):
        assert Client(sim, 0).open_status == b"\x00"
    assert sim.process.poll() is None


@pytest.mark.parametrize("settings, expected", [
    ({}, dict(minor=10, major=2, date=0x89EA, model=6, generation=5, state=3)),
    ({"generation": 2, "firmware": "2.30", "build_date": None},
     dict(minor=30, major=2, date=0, model=4, generation=2, state=3)),
    ({"generation": 6, "firmware": "1.40", "security_state": 6, "model": 9},
     dict(minor=40, major=1, date=0x89EA, model=9, generation=6, state=6)),
])
def test_status_response(sim, settings, expected):
    for key, value in settings.items():
        sim.ok(op="set", key=key, value=value)
    rsp = Client(sim).exchange(packet(0xFF01, 0x0002))
    size, seq, cmd, service, flags = fields(rsp)
    assert (size, len(rsp), seq, cmd, service, flags, u32(rsp, 8)) == (100, 100, 0xFF01, 2, 0, 0, 0)
    got = dict(minor=rsp[16], major=rsp[17], date=struct.unpack_from("<H", rsp, 20)[0],
               model=rsp[68], generation=rsp[71], state=rsp[72])
    assert got == expected


@pytest.mark.parametrize("mode, certificate", [("rsa", "rsa"), ("ecdhe", "rsa"), ("ecdhe", "ec")])
def test_secured_session_with_password_login(sim, mode, certificate):
    sim.ok(op="set", key="certificate", value=certificate)
    sim.ok(op="set", key="users", value={"admin": {"password": "s3cret", "privileges": 0x1F}})
    client = Client(sim)
    client.secure(mode)
    assert u32(client.call(0xFF02, 0x0124), 8) == 0      # before a login the token is zeros

    assert u32(client.login("admin", "wrong"), 8) != 0
    assert u32(client.login("admin\0x", "s3cret"), 8) == MALFORMED  # text fields are NUL-padded
    rsp = client.login("admin", "s3cret")
    assert (u32(rsp, 8), u32(rsp, 20)) == (0, 0x1F)
    assert re.fullmatch(rb"[A-Za-z0-9]{32}", client.token)
    assert u32(client.call(7, 0x0124), 8) == 0

    # Ping and status stay clear on a secured connection.
    assert client.exchange(packet(0xFFEE, 0x0FFF, bytes(8))) == packet(0xFFEE, 0x0FFF, bytes(8))
    assert len(client.exchange(packet(8, 0x0002))) == 100

    stale, client.token = client.token, b"x" * 32
    assert u32(client.call(9, 0x0124), 8) == DENIED     # error response, protected
    client.token = stale
    logout = client.call(0xFF06, 0x0078, struct.pack("<I", 1) + bytes(256))
    assert u32(logout, 8) == 0

    log = sim.log()
    assert {entry["secure"] for entry in log if entry["cmd"] == 0x0124} == {mode}
    assert all(b"s3cret" not in bytes.fromhex(entry["wire"]) for entry in log)


def test_certificate_login(sim):
    user_key = ec.generate_private_key(ec.SECP384R1())
    user_cert = self_signed(user_key)
    pem = user_cert.public_bytes(serialization.Encoding.PEM).decode()
    sim.ok(op="set", key="users", value={"operator": {"certificate": pem}})

    def cert_login(client, signer):
        der = user_cert.public_bytes(serialization.Encoding.DER)
        signature = signer.sign(client.ka_hash, ec.ECDSA(utils.Prehashed(hashes.SHA384())))
        body = bytearray(3600 - 8)
        struct.pack_into("<II", body, 8, len(der), len(signature))
        body[16:16 + len(signature)] = signature
        body[528:528 + len(der)] = der
        return client.call(0xFF07, 0x014A, bytes(body))

    client = Client(sim)
    client.secure("ecdhe")
    assert u32(cert_login(client, ec.generate_private_key(ec.SECP384R1())), 8) != 0
    rsp = cert_login(client, user_key)
    assert u32(rsp, 8) == 0 and re.fullmatch(rb"[A-Za-z0-9]{32}", rsp[12:44])


def test_security_policy(sim):
    sim.ok(op="set", key="users", value={"admin": {"password": "pw"}})
    login = packet(0xFF05, 0x0078, struct.pack("<I", 0) + b"admin".ljust(128, b"\0") + b"pw".ljust(128, b"\0"))
    clear = Client(sim)
    assert u32(clear.exchange(login), 8) == DENIED       # never a password in the clear
    assert u32(clear.exchange(packet(3, 0x0124)), 8) == 0  # Production takes clear commands

    sim.ok(op="set", key="security_state", value=4)
    rsp = clear.exchange(packet(4, 0x0124))
    assert (fields(rsp)[2], u32(rsp, 8)) == (0xFFFF, DENIED)
    secured = Client(sim, 1)
    secured.secure("rsa")
    assert u32(secured.unseal(secured.exchange(packet(5, 0x0124))), 8) == DENIED  # clear, secured

    sim.ok(op="set", key="security_state", value=6)
    cnsa = Client(sim, 2)
    with pytest.raises(AssertionError):
        cnsa.secure("rsa")                               # above FIPS only ECDHE
    cnsa.close()
    Client(sim, 2).secure("ecdhe")

    sim.ok(op="set", key="generation", value=4)
    old = Client(sim, 3)
    rsp = old.exchange(packet(0xFF03, 0x0140, struct.pack("<H", 1), flags=1))
    assert (fields(rsp)[2], u32(rsp, 8)) == (0xFFFF, UNKNOWN)


@pytest.mark.parametrize("wire, code", [
    (b"\x08\x00\x01", MALFORMED),                                      # runt
    (header(9, 0xFF01, 0x0002), MALFORMED),                            # size field != bytes
    (packet(0xFF01, 0x0002, b"\0"), MALFORMED),                        # wrong request size
    (packet(0x1234, 0x0FFF, bytes(8)), MALFORMED),                     # ping has a fixed sequence
    (packet(0xFFEE, 0x0FFF, b"\1" + bytes(7)), MALFORMED),             # ping body is zero
    (packet(0xFF01, 0x0002, flags=1), MALFORMED),                      # status is never encrypted
    (packet(0xFF03, 0x0140, struct.pack("<H", 1)), MALFORMED),         # security requests carry flag 1
    (packet(0xFF06, 0x0078, struct.pack("<I", 1) + bytes(256)), DENIED),  # logins need security
    (packet(2, 0x0050, struct.pack("<I", 5)), MALFORMED),              # flash information is sub-operation 4
    (packet(1, 0x7777), UNKNOWN),
])
def test_malformed_requests_get_error_responses(sim, wire, code):
    rsp = Client(sim).exchange(wire)
    assert len(rsp) == 12 and fields(rsp)[2] == 0xFFFF and u32(rsp, 8) == code


def test_request_faults(sim):
    client = Client(sim)
    status = packet(0xFF01, 0x0002)
    assert len(client.exchange(header(0xC008, 0xFF01, 0x0002))) == 100  # size is the low 14 bits

    sim.ok(op="fault", name="no_answer")
    assert client.exchange(status, timeout=0.5) is None
    assert len(client.exchange(status)) == 100

    sim.ok(op="fault", name="wrong_sequence", count=2)
    client.send(status)
    assert [fields(client.recv())[1] for _ in range(3)] == [0xFF02, 0xFF03, 0xFF01]

    sim.ok(op="fault", name="error_response", code=0xFFFF0009, seq=0x0042)
    assert len(client.exchange(status)) == 100           # another sequence: not hit
    rsp = client.exchange(packet(0x0042, 0x0002))
    assert fields(rsp)[:3] == (12, 0x0042, 0xFFFF) and u32(rsp, 8) == 0xFFFF0009

    sim.ok(op="fault", name="runt")
    assert len(client.exchange(status)) == 7
    sim.ok(op="fault", name="short_packet")
    rsp = client.exchange(status)
    assert (fields(rsp)[0], len(rsp)) == (100, 99)
    sim.ok(op="fault", name="oversize", cmd=0x0FFF)
    rsp = client.exchange(packet(0xFFEE, 0x0FFF, bytes(8)))
    assert fields(rsp)[0] == len(rsp) == 17              # the host's ping buffer is 16 bytes

    sim.ok(op="fault", name="drop_connection")
    client.send(status)
    assert client.recv() == b""
    assert Client(sim).open_status == b"\x00"             # the node is free again


def _tag_fails(client, wire):
    with pytest.raises(InvalidTag):
        client.unseal(wire)             # the host's receive counter moves on all the same
    return True


@pytest.mark.parametrize("fault, check", [
    ("corrupt_tag", _tag_fails),
    ("runt", lambda client, wire: len(wire) == 7),
    ("short_packet", lambda client, wire: fields(wire)[0] == len(wire) + 1 == 24 + 16),
    ("no_answer", lambda client, wire: wire is None),
])
def test_faults_on_a_secured_connection_keep_counters_in_step(sim, fault, check):
    client = Client(sim)
    client.secure("ecdhe")
    sim.ok(op="fault", name=fault)
    assert check(client, client.exchange(client.seal(packet(1, 0x0124)), timeout=0.5))
    assert u32(client.call(2, 0x0124), 8) == 0


def test_control_errors(sim):
    with open(os.path.join(sim.state, "controller-cert.pem"), "rb") as f:
        certificate = x509.load_pem_x509_certificate(f.read()).public_bytes(serialization.Encoding.DER)
    sim.ctl_file.write("not json\n[1]\n")
    sim.ctl_file.flush()
    assert [json.loads(sim.ctl_file.readline())["ok"] for _ in range(2)] == [False, False]
    for request, message in [
        ({"op": "explode"}, "unknown op"),
        ({"op": "set", "key": "security_state", "value": 300}, "security_state"),
        ({"op": "set", "key": "certificate", "value": {"cert_file": "/nonexistent", "key_file": "/x"}},
         "No such file"),
        ({"op": "fault", "name": "busy", "cmd": 2}, "takes no cmd"),
        ({"op": "fault", "name": "runt", "node": 99}, "node must be"),
        ({"op": "fault", "name": "busy", "seq": 1}, "takes no seq"),
        ({"op": "set", "key": "redfish", "value": {"/a/": {}, "/A": {}}}, "differ only in case"),
        ({"op": "set", "key": "repository", "value": {"f": {"text": "x", "file": "/y"}}}, "source is"),
        ({"op": "blobs", "namespace": 1}, "namespace must be text"),
    ]:
        reply = sim.control(**request)
        assert reply["ok"] is False and message in reply["error"], reply
    # The refused certificate left the old one in place.
    client = Client(sim)
    client.exchange(packet(0xFF01, 0x0002))
    rsp = client.exchange(packet(0xFF03, 0x0140, struct.pack("<H", 1), flags=1))
    assert rsp[14:14 + struct.unpack_from("<H", rsp, 12)[0]] == certificate


def test_request_log_shape(sim):
    client = Client(sim)
    client.secure("rsa")
    client.call(1, 0x0124)
    client.exchange(b"\x01\x02")
    client.close()
    assert [e for e in sim.entries() if "refused" in e] == [{"conn": 1, "node": 0, "refused": "runt request"}]
    log = sim.log()
    keys = {"conn", "node", "dir", "secure", "cmd", "seq", "service", "flags", "size", "wire"}
    assert all(set(entry) == keys for entry in log)
    assert [(e["dir"], e["cmd"], e["secure"]) for e in log] == [
        ("in", 0x0002, "none"), ("out", 0x0002, "none"),
        ("in", 0x0140, "none"), ("out", 0x0140, "none"),
        ("in", 0x0141, "none"), ("out", 0x0141, "rsa"),
        ("in", 0x0124, "rsa"), ("out", 0x0124, "rsa"),
        ("in", None, "rsa"), ("out", 0xFFFF, "rsa")]
    for entry in log:
        wire = bytes.fromhex(entry["wire"])
        assert (entry["conn"], entry["node"], entry["size"]) == (1, 0, len(wire))
        if len(wire) >= 8:
            assert (entry["seq"], entry["cmd"], entry["service"], entry["flags"]) == fields(wire)[1:]
    protected = [e for e in log if e["cmd"] == 0x0124]
    assert [e["size"] for e in protected] == [8 + 48, 24 + 16] and all(e["flags"] == 1 for e in protected)


def test_kdf_constants_match_the_agent():
    with open(os.path.join(REPO, "sim", "controller", "constants.py")) as f:
        sim_text = f.read()
    header_path = os.path.join(REPO, "talrix", "kdfconstants.h")
    if not os.path.exists(header_path):
        pytest.skip("the agent's key-derivation constants are not in this tree yet")
    with open(header_path) as f:
        agent_text = f.read()
    for sim_name, agent_name in [("KDF_LABEL", "kKdfLabel"), ("KDF_CONTEXT", "kKdfContext")]:
        sim_value = re.search(r'^%s = b"([^"]*)"' % sim_name, sim_text, re.M).group(1)
        agent_value = re.search(r'%s\[\] = "([^"]*)"' % agent_name, agent_text).group(1)
        assert sim_value == agent_value


# -- BLOB store, Redfish, repository and event recorder ------------------------------------------------

BLOB, BLOB_LIST, REPOSITORY = 0x011C, 0x0108, 0x0129
NO_ETAG = b"\xff" * 63


def body_of(size, fields):
    """A request body (after the header) of a request of size bytes with fields at packet offsets."""
    body = bytearray(size - 8)
    for offset, value in fields.items():
        body[offset - 8:offset - 8 + len(value)] = value
    return bytes(body)


def blob_name(namespace, key):
    return namespace.encode().ljust(16, b"\0")[:16] + key.encode().ljust(32, b"\0")[:32]


def text_field(text, size=64):
    return text.encode().ljust(size, b"\0")


# One command counter for the whole test process, as a host process has.
SEQUENCES = itertools.count(1)


class SecuredClient(Client):
    """A secured client with the BLOB, repository and recorder requests of the host."""

    def __init__(self, sim, node=0, mode="ecdhe"):
        super().__init__(sim, node)
        self.secure(mode)

    def command(self, cmd, size, fields):
        return self.call(next(SEQUENCES), cmd, body_of(size, fields))

    def blob(self, op, namespace, key, fields=()):
        return self.command(BLOB, 4016, {8: bytes([op]), 12: blob_name(namespace, key), **dict(fields)})

    def create(self, namespace, key, attributes=None, if_none_match=""):
        if attributes is None:
            attributes = bytearray(368)
            attributes[0] = 2
            for offset, text in [(4, "application/json"), (68, "identity"), (100, "00000000"),
                                 (164, "libtalrix"), (228, "none")]:
                attributes[offset:offset + len(text)] = text.encode()
        return u32(self.blob(1, namespace, key, {60: bytes(attributes), 428: text_field(if_none_match)}), 8)

    def write(self, namespace, key, offset, data, if_match="", new_etag=None):
        etag = NO_ETAG if new_etag is None else text_field(new_etag)
        return u32(self.blob(2, namespace, key, {60: text_field(if_match),
                                                 124: struct.pack("<II", offset, len(data)),
                                                 132: etag, 196: data}), 8)

    def read(self, namespace, key, offset, length, if_match=""):
        rsp = self.blob(4, namespace, key, {60: struct.pack("<II", offset, length), 68: text_field(if_match)})
        return (u32(rsp, 8), rsp[16:16 + u32(rsp, 12)]) if u32(rsp, 8) == 0 else (u32(rsp, 8), None)

    def info(self, namespace, key):
        rsp = self.blob(3, namespace, key)
        if u32(rsp, 8):
            return u32(rsp, 8), None, None
        return u32(rsp, 8), u32(rsp, 12), rsp[16:16 + 368]

    def list(self, namespace, count):
        rsp = self.command(BLOB_LIST, 80, {8: b"\x07", 10: struct.pack("<H", 25), 16: namespace.encode()[:11],
                                           28: b"/", 32: struct.pack("<I", count)})
        if len(rsp) == 12:
            return u32(rsp, 8), None, None
        return u32(rsp, 8), u32(rsp, 40), rsp[44:rsp.index(b"\0", 44)].decode()

    def redfish(self, text, response_key="R" * 31, clean_up=True):
        """A Redfish request through the tunnel; like a host it deletes the request object and the
        answer object afterwards unless told not to."""
        fields = {8: b"\x07", 16: blob_name("volatile", response_key)}
        objects = []
        if len(text) <= 3820:
            fields.update({64: struct.pack("<I", len(text)), 68: text})
        else:
            assert self.create("volatile", "Q" * 31) == 0
            for offset in range(0, len(text), 3820):
                assert self.write("volatile", "Q" * 31, offset, text[offset:offset + 3820]) == 0
            fields.update({12: struct.pack("<I", 1), 68: blob_name("volatile", "Q" * 31)})
            objects.append("Q" * 31)
        rsp = self.command(BLOB, 4016, fields)
        assert u32(rsp, 8) == 0
        if u32(rsp, 12) == 0:
            answer = rsp[20:20 + u32(rsp, 16)]
        else:
            answer = b"\x00BLOB" + self.read_whole("volatile", response_key)  # marks an answer from an object
            objects.append(response_key)
        for key in objects if clean_up else ():
            assert u32(self.blob(5, "volatile", key), 8) == 0
        return answer

    def read_whole(self, namespace, key):
        """GetInfo, then every byte left a chunk at a time, as a host reads an object."""
        status, length, _ = self.info(namespace, key)
        data = b""
        while status == 0 and len(data) < length:
            status, chunk = self.read(namespace, key, len(data), min(length - len(data), 3820))
            data += chunk
        return data


def http(method, path, token=None, body=None, extra=()):
    """A request with the header set of the host's tunnel client."""
    headers = [("Host", "127.0.0.1"), ("Accept", "*/*"), ("Accept-Encoding", "identity"),
               ("Connection", "Keep-Alive"), ("User-Agent", "libtalrix/2.1.0.0 (VMware)"),
               ("OData-Version", "4.0")] + list(extra)
    login = method == "POST" and "sessions" in path.lower()
    if method != "GET" and not login and not (method == "DELETE" and "sessions" in path.lower()):
        headers.append(("X-VARQ-JEX-PROVIDER-ID", "TAMSEL-PROVIDER"))
    if token:
        headers.append(("X-Auth-Token", token))
    if body is not None:
        body = body if isinstance(body, bytes) else json.dumps(body, separators=(",", ":")).encode()
        headers += [("Content-Type", "application/json"), ("Content-Length", str(len(body)))]
    head = "%s %s HTTP/1.1\r\n" % (method, path) + "".join("%s: %s\r\n" % h for h in headers)
    return head.encode() + b"\r\n" + (body or b"")


def parse_http(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers = dict(line.split(": ", 1) for line in lines[1:])
    assert lines[0].startswith("HTTP/1.1 ") and int(headers["Content-Length"]) == len(body)
    return int(lines[0][9:12]), headers, json.loads(body) if body else None


def test_blob_store_objects(sim):
    host = SecuredClient(sim)
    data = os.urandom(7641)
    assert host.create("tmp", "LOG") == 0
    for offset in (0, 3820, 7640):
        etag = "v2" if offset == 7640 else None
        assert host.write("tmp", "LOG", offset, data[offset:offset + 3820], new_etag=etag) == 0
    status, length, attributes = host.info("tmp", "LOG")
    assert (status, length) == (0, 7641)
    assert attributes[4:20] == b"application/json" and attributes[100:104] == b"v2\0\0"
    assert host.read("tmp", "LOG", 3820, 3820) == (0, data[3820:7640])
    assert host.read("tmp", "LOG", 7640, 1, if_match="v2") == (0, data[7640:])
    assert host.read_whole("tmp", "LOG") == data

    k32 = "K" * 32                                       # one character over the key field
    for outcome, expected in [
        (host.create("tmp", k32), 2),
        (host.create("tmp", "a/b"), 2),                  # would break the listing
        (host.create("", "LOG"), 2),
        (host.create("tmp", "LOG", if_none_match="*"), 212),
        (host.write("tmp", "LOG", 7642, b"x"), 2),       # no holes
        (host.write("tmp", "LOG", 0, b"x", if_match="v1"), 212),
        (host.write("tmp", "NONE", 0, b"x"), 204),
        (host.info("tmp", "LOG")[0], 0),
        (host.read("tmp", "LOG", 0, 3821)[0], 2),
        (host.read("tmp", "LOG", 7642, 1)[0], 2),
        (u32(host.blob(6, "tmp", "LOG", {60: text_field("v1")}), 8), 212),
    ]:
        assert outcome == expected
    assert u32(host.blob(9, "tmp", "LOG"), 8) == MALFORMED       # unknown operation
    rsp = host.blob(3, "tmp", "LOG", {100: b"\x01"})                # junk after the name
    assert (fields(rsp)[2], u32(rsp, 8)) == (0xFFFF, MALFORMED)

    assert host.write("tmp", "LOG", 0, b"Z") == 0                 # a write without an ETag makes one
    etag = host.info("tmp", "LOG")[2][100:164].rstrip(b"\0").decode()
    assert re.fullmatch("[0-9A-F]{8}", etag)
    assert u32(host.blob(6, "tmp", "LOG", {60: text_field(etag)}), 8) == 0
    reply = sim.control(op="blobs", namespace="tmp")
    assert reply["objects"] == [{"namespace": "tmp", "key": "LOG", "etag": etag, "finalized": True,
                                 "data": (b"Z" + data[1:]).hex()}]
    assert u32(host.blob(5, "tmp", "LOG"), 8) == 0
    assert host.info("tmp", "LOG")[0] == 204
    assert sim.control(op="blobs")["objects"] == []

    sim.ok(op="set", key="security_state", value=4)
    clear = Client(sim, 1)
    info = body_of(4016, {8: b"\x03", 12: blob_name("tmp", "LOG")})
    rsp = clear.exchange(packet(next(SEQUENCES), BLOB, info))
    assert (fields(rsp)[2], u32(rsp, 8)) == (0xFFFF, DENIED)     # needs a secured connection


def test_blob_listing_in_batches_and_busy(sim):
    host = SecuredClient(sim)
    keys = ["K%d" % i for i in range(5)]
    for key in keys:
        assert host.create("namespace11", key) == 0
    assert host.create("namespace11x", "other") == 0     # the request carries only 11 characters
    assert host.list("namespace11x", 0) == (0, 5, "/".join(keys))

    sim.ok(op="set", key="blob_list_batch", value=2)
    assert [host.list("namespace11", count) for count in (0, 2, 4)] == [
        (1, 2, "K0/K1"), (1, 2, "K2/K3"), (0, 1, "K4")]
    assert host.list("nothing", 0) == (0, 0, "")
    assert host.list("namespace11", 6)[0] == 2

    sim.ok(op="fault", name="command_status", cmd=BLOB_LIST)
    assert host.list("namespace11", 0) == (101, 0, "")   # busy, nothing carried out
    assert host.list("namespace11", 0) == (1, 2, "K0/K1")


TREE = {
    "/redfish/v1/Managers/": {"@odata.id": "/redfish/v1/Managers/", "Members@odata.count": 2,
                              "Members": [{"@odata.id": "/redfish/v1/Managers/1/"},
                                          {"@odata.id": "/redfish/v1/Managers/2/"}]},
    "/redfish/v1/Managers/1": {"@odata.id": "/redfish/v1/Managers/1/", "Id": "1"},
    "/redfish/v1/Big/": {"Data": "x" * 5000},
}


def test_redfish_sessions_and_resources(sim):
    sim.ok(op="set", key="users", value={"admin": {"password": "pw"}})
    sim.ok(op="set", key="redfish", value=TREE)
    host = SecuredClient(sim)
    status, headers, _ = parse_http(host.redfish(http("GET", "/redfish/v1/")))
    assert status == 401                                 # every request but the login needs a session
    status, headers, session = parse_http(host.redfish(http(
        "POST", "/redfish/v1/SessionService/Sessions/", body={"UserName": "admin", "Password": "pw"})))
    token, location = headers["X-Auth-Token"], headers["Location"]
    assert status == 201 and re.fullmatch("[A-Za-z0-9]{32}", token)
    assert re.fullmatch(r"https://127\.0\.0\.1(/redfish/v1/SessionService/Sessions/[0-9A-F]+/)", location)
    path = location[len("https://127.0.0.1"):]
    assert session["@odata.id"] == path and session["UserName"] == "admin"

    status, headers, root = parse_http(host.redfish(http("GET", "/REDFISH/v1", token)))
    assert status == 200 and root["@odata.id"] == "/redfish/v1/"
    assert re.fullmatch(r'W/"[0-9a-f]+"', headers["ETag"])
    assert parse_http(host.redfish(http("GET", "/redfish/v1/managers/1/", token)))[2]["Id"] == "1"
    _, _, managers = parse_http(host.redfish(http("GET", "/redfish/v1/Managers?$expand=.", token)))
    assert managers["Members"] == [{"@odata.id": "/redfish/v1/Managers/1/", "Id": "1"},
                                   {"@odata.id": "/redfish/v1/Managers/2/"}]
    _, headers2, _ = parse_http(host.redfish(http("GET", "/redfish/v1/Managers/", token)))
    sim.ok(op="set", key="redfish", value=dict(TREE, **{"/redfish/v1/Managers/": {"Members": []}}))
    _, headers3, _ = parse_http(host.redfish(http("GET", "/redfish/v1/Managers/", token)))
    assert headers2["ETag"] != headers3["ETag"]          # a changed resource, a new ETag

    for request, expected in [
        (http("GET", "/redfish/v1/Nothing/", token), 404),
        (http("PATCH", "/redfish/v1/", token, body={}), 405),
        (http("GET", "/redfish/v1/", "y" * 32), 401),
        (b"GET /redfish/v1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 400),
        (b"GET /redfish/v1/ HTTP/1.1\nHost: 127.0.0.1\n\n", 400),
        (http("GET", "/redfish/v1/", token)[:-2] + b"x\r\n\r\n", 400),     # header line without ':'
        (http("POST", "/redfish/v1/", token)[:-2] + b"Content-Length: 5\r\n\r\n{}", 400),
        (http("POST", "/redfish/v1/SessionService/Sessions", body={"UserName": "admin"}), 400),
        (http("POST", "/redfish/v1/SessionService/Sessions",
              body={"UserName": "admin", "Password": "x"}), 401),
    ]:
        status, _, error = parse_http(host.redfish(request))
        assert status == expected, request
        assert error["error"]["@Message.ExtendedInfo"][0]["MessageId"].startswith("Base.")

    # The channel's own login token is a session too, on its connection.
    other = SecuredClient(sim, 1)
    other.login("admin", "pw")
    assert parse_http(other.redfish(http("GET", "/redfish/v1/", other.token.decode())))[0] == 200
    assert parse_http(host.redfish(http("GET", "/redfish/v1/", other.token.decode())))[0] == 401

    assert parse_http(host.redfish(http("DELETE", path.upper(), token)))[0] == 204
    assert parse_http(host.redfish(http("GET", "/redfish/v1/", token)))[0] == 401

    # Empty credentials open a session only on a Production controller.
    anonymous = http("POST", "/redfish/v1/SessionService/Sessions/", body={"UserName": "", "Password": ""})
    assert parse_http(host.redfish(anonymous))[0] == 201
    sim.ok(op="set", key="security_state", value=4)
    assert parse_http(host.redfish(anonymous))[0] == 401

    log = [json.loads(line) for line in open(os.path.join(sim.state, "controller-redfish.jsonl"))]
    assert log[1]["method"] == "POST" and json.loads(log[1]["body"])["Password"] == "********"
    assert ["X-Auth-Token", "********"] in log[2]["headers"] and log[2]["secure"] == "ecdhe"
    assert [entry["status"] for entry in log[:3]] == [401, 201, 200]
    assert not any(token in line or "pw" in line
                   for line in open(os.path.join(sim.state, "controller-redfish.jsonl")))


def test_redfish_through_blob_objects(sim):
    sim.ok(op="set", key="redfish", value=TREE)
    host = SecuredClient(sim)
    _, headers, _ = parse_http(host.redfish(http(
        "POST", "/redfish/v1/SessionService/Sessions/", body={"UserName": "", "Password": ""})))
    token = headers["X-Auth-Token"]
    inline = http("GET", "/redfish/v1/Managers/?", token)
    padded = http("GET", "/redfish/v1/Managers/?" + "p" * (3820 - len(inline)), token)
    assert len(padded) == 3820
    assert parse_http(host.redfish(padded))[0] == 200  # the longest inline request

    long_request = http("GET", "/redfish/v1/Managers/?" + "p" * (3821 - len(inline)), token)  # through an object
    answer = host.redfish(long_request)
    assert not answer.startswith(b"\x00BLOB") and parse_http(answer)[0] == 200

    answer = host.redfish(http("GET", "/redfish/v1/Big/", token), response_key="B" * 31)
    assert answer.startswith(b"\x00BLOB")              # the answer did not fit inline
    assert parse_http(answer[5:])[2]["Data"] == "x" * 5000
    assert sim.control(op="blobs", namespace="volatile")["objects"] == []

    rsp = host.command(BLOB, 4016, {8: b"\x07", 12: struct.pack("<I", 1), 16: blob_name("volatile", "R" * 31),
                                    68: blob_name("volatile", "MISSING")})
    assert u32(rsp, 8) == 204
    rsp = host.command(BLOB, 4016, {8: b"\x07", 16: blob_name("volatile", "R" * 31),
                                    64: struct.pack("<I", 3821)})
    assert u32(rsp, 8) == 2


def repository_chunk(host, name, offset):
    rsp = host.command(REPOSITORY, 152, {8: struct.pack("<I", 7), 16: struct.pack("<I", offset),
                                         24: name.encode()})
    return u32(rsp, 8), (u32(rsp, 24), rsp[40:]) if len(rsp) >= 40 else None


def test_repository_download(sim, tmp_path):
    content = os.urandom(4096)
    (tmp_path / "component.zip").write_bytes(content)
    sim.ok(op="set", key="repository", value={"component.zip": {"file": str(tmp_path / "component.zip")},
                                               "notes.txt": {"text": "hello"}})
    host = SecuredClient(sim)
    chunks = [repository_chunk(host, "component.zip", offset) for offset in (0, 2048, 4096)]
    assert chunks == [(0, (2048, content[:2048])), (0, (2048, content[2048:])), (0, (0, b""))]
    assert repository_chunk(host, "notes.txt", 0) == (0, (5, b"hello"))
    assert repository_chunk(host, "unknown.zip", 0)[0] != 0
    assert repository_chunk(host, "", 0) == (0, (0, b""))           # the reset request after a failure

    sim.ok(op="fault", name="long_chunk", cmd=REPOSITORY, skip=1)
    assert repository_chunk(host, "component.zip", 0)[1][0] == 2048
    assert repository_chunk(host, "component.zip", 2048)[1][0] == 2049
    assert repository_chunk(host, "", 0)[0] == 0
    sim.ok(op="fault", name="command_status", cmd=REPOSITORY, code=3, skip=1)
    assert [repository_chunk(host, "component.zip", offset)[0] for offset in (0, 2048)] == [0, 3]
    assert repository_chunk(host, "", 0)[0] == 0

    rsp = host.command(REPOSITORY, 152, {8: struct.pack("<I", 4)})
    assert (fields(rsp)[2], u32(rsp, 8)) == (0xFFFF, MALFORMED)
    rsp = host.command(REPOSITORY, 152, {8: struct.pack("<I", 7), 24: b"n" * 128})   # a name without NUL
    assert (fields(rsp)[2], u32(rsp, 8)) == (0xFFFF, MALFORMED)
    assert repository_chunk(host, "", 0)[0] == 0 and repository_chunk(host, "notes.txt", 0)[0] == 0


def recorder_request(client, seq, group, operation, fields_at, encrypted):
    wire = packet(seq, 0, body_of(1008, {8: struct.pack("<II", group, operation), **fields_at}), service=17)
    rsp = client.exchange(client.seal(wire) if encrypted else wire)
    assert (fields(rsp)[1], fields(rsp)[3]) == (seq, 17)
    return rsp


GUID = b"1b4e28ba-2fa1-11d2-883f-0016d3cca427"


def audit_descriptor(mark, klass, code, severity, name):
    """A code (0x84) or field (0x8C) descriptor as the host's audit log builds it."""
    return bytes([mark, klass, code, 0, severity, 0, 1, 0]) + name.ljust(88, b"\0")


def log_record_data(text, position=3):
    return bytes([0, position]) + GUID + b"\0" + text + b"\0"


def test_event_recorder_feeders(sim):
    host = SecuredClient(sim)
    seqs = iter([1, 2, 0xFFFF, 0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15])

    def feeder(operation, fields_at, encrypted=True):
        return recorder_request(host, next(seqs), 2, operation, fields_at, encrypted)

    rsp = feeder(13, {20: b"Tamsel"})
    klass = u32(rsp, 8)
    assert len(rsp) == 592 and fields(rsp)[2] == 0 and 1 <= klass <= 255
    assert u32(feeder(13, {20: b"Tamsel"}, False), 8) == klass
    register = {16: b"Tamsel", 48: struct.pack("<IIII", klass, 0x02000000, 976, 0)}
    rsp = feeder(1, register)
    handle = u32(rsp, 12)
    assert u32(rsp, 8) == 0 and handle != 0
    descriptors = audit_descriptor(0x84, klass, 7, 5, b"Tamsel Service Logs") + \
        audit_descriptor(0x84, klass, 4, 1, b"Tamsel Critical Event")
    assert u32(feeder(4, {16: struct.pack("<III", handle, 2, 192), 28: descriptors}), 8) == 0
    assert u32(feeder(3, {16: struct.pack("<II", handle, 2), 28: struct.pack("<I", 7)}), 8) == 0
    record = log_record_data(b"t" * 936)
    log_record = {16: struct.pack("<II", handle, 976), 32: record}
    assert u32(feeder(6, log_record, False), 8) == 0

    for operation, fields_at, result in [
        (1, {16: b"Tamsel", 48: struct.pack("<IIII", 77, 0, 976, 0)}, 1),          # class not allocated
        (1, {16: b"Tamsel", 48: struct.pack("<IIII", klass, 0x08000000, 976, 0)}, 1),  # array without count
        (4, {16: struct.pack("<III", handle, 2, 100)}, 1),                      # not whole descriptors
        (4, {16: struct.pack("<III", handle + 9, 2, 96)}, 5),                   # unknown handle
        (6, {16: struct.pack("<II", handle, 977)}, 1),
    ]:
        assert u32(feeder(operation, fields_at), 8) == result
    assert u32(recorder_request(host, 40, 1, 1, {24: b"file"}, True), 8) == 1           # a file without a mode
    assert u32(recorder_request(host, 142, 1, 13, {}, True), 8) == 0xFFFFFFFF           # no such file operation
    rsp = recorder_request(host, 143, 1, 3, {20: struct.pack("<I", 1), 68: struct.pack("<I", 513)}, True)
    assert u32(rsp, 8) == 1                                                            # more than 512 bytes
    rsp = recorder_request(host, 144, 1, 2, {20: struct.pack("<I", 1), 30: b"x"}, True)
    assert (fields(rsp)[2], u32(rsp, 8)) == (0xFFFF, MALFORMED)                        # bytes past the handle
    rsp = recorder_request(host, 41, 2, 6, {16: struct.pack("<II", handle, 1), 33: b"x"}, True)
    assert (fields(rsp)[2], u32(rsp, 8)) == (0xFFFF, MALFORMED)                 # data past its size

    events = [json.loads(line) for line in open(os.path.join(sim.state, "controller-events.jsonl"))]
    assert [e["op"] for e in events] == ["allocate_class", "register", "describe", "set_code", "log"]
    assert events[2]["kind"] == "code" and events[2]["data"] == descriptors.hex()
    assert events[4] == {"conn": 1, "node": 0, "op": "log", "feeder": "Tamsel", "handle": handle,
                         "form": "data", "code": 7, "instance": 0, "field": 0, "data": record.hex()}

    sim.ok(op="reset")                                   # the recorder forgets its feeders
    assert u32(recorder_request(host, 42, 2, 4, {16: struct.pack("<III", handle, 3, 96)}, True), 8) == 5


# -- requests a host must not send: each is refused and logged ------------------------------------

def _reused_sequence(sim, host):
    seq = next(SEQUENCES)
    host.call(seq, 0x0124)
    rsp = host.call(seq, 0x0124)
    return fields(rsp)[2], u32(rsp, 8)


def _reused_recorder_sequence(sim, host):
    first = recorder_request(host, 500, 2, 13, {20: b"Tamsel"}, False)
    reset = SecuredClient(sim, 1)                                        # the channel after a reset
    again = recorder_request(reset, 500, 2, 13, {20: b"Tamsel"}, False)  # resent there
    other = recorder_request(reset, 500, 2, 13, {20: b"Other"}, False)
    return u32(again, 8) == u32(first, 8), fields(other)[2], u32(other, 8)


def _recorder_sequence_twice_on_one_channel(sim, host):
    recorder_request(host, 510, 2, 13, {20: b"Tamsel"}, False)
    rsp = recorder_request(host, 510, 2, 13, {20: b"Tamsel"}, False)
    return fields(rsp)[2], u32(rsp, 8)


def _ping_with_command_bit_15(sim, host):
    rsp = Client(sim, 1).exchange(packet(0xFFEE, 0x8FFF, bytes(8)))
    return fields(rsp)[2], u32(rsp, 8)


def _create_of_another_content_type(sim, host):
    attributes = bytearray(368)
    attributes[0] = 2
    attributes[4:4 + 24] = b"application/octet-stream"
    return host.create("tmp", "OBJ", attributes)


def _object(host, length):
    assert host.create("tmp", "OBJ") == 0
    for offset in range(0, length, 3820):
        assert host.write("tmp", "OBJ", offset, b"d" * min(length - offset, 3820)) == 0


def _read_without_info(sim, host):
    _object(host, 3)
    return host.read("tmp", "OBJ", 0, 3)[0]


def _read_of_a_wrong_length(sim, host):
    _object(host, 5000)
    assert host.info("tmp", "OBJ")[0] == 0
    return host.read("tmp", "OBJ", 0, 100)[0]


def _inline_tunnel(host, response_key, text=http("GET", "/redfish/v1/")):
    rsp = host.command(BLOB, 4016, {8: b"\x07", 16: blob_name("volatile", response_key),
                                    64: struct.pack("<I", len(text)), 68: text})
    return u32(rsp, 8)


def _tunnel_answer_name(sim, host):
    return _inline_tunnel(host, "R" * 30 + "r")


def _short_request_through_an_object(sim, host):
    text = http("GET", "/redfish/v1/")
    assert host.create("volatile", "Q" * 31) == 0 and host.write("volatile", "Q" * 31, 0, text) == 0
    rsp = host.command(BLOB, 4016, {8: b"\x07", 12: struct.pack("<I", 1), 16: blob_name("volatile", "R" * 31),
                                    68: blob_name("volatile", "Q" * 31)})
    return u32(rsp, 8)


def _tunnel_objects_left(sim, host):
    sim.ok(op="set", key="redfish", value=TREE)
    _, headers, _ = parse_http(host.redfish(http(
        "POST", "/redfish/v1/SessionService/Sessions/", body={"UserName": "", "Password": ""})))
    answer = host.redfish(http("GET", "/redfish/v1/Big/", headers["X-Auth-Token"]), clean_up=False)
    assert answer.startswith(b"\x00BLOB")
    return _inline_tunnel(host, "S" * 31)


def _repository(sim):
    sim.ok(op="set", key="repository", value={"f.zip": {"text": "z" * 3000}})


def _repository_not_from_0(sim, host):
    _repository(sim)
    return repository_chunk(host, "f.zip", 2048)[0]


def _chunk_after_a_failed_one(sim, host):
    _repository(sim)
    assert repository_chunk(host, "missing.zip", 0)[0] != 0
    return repository_chunk(host, "f.zip", 0)[0]


def _listing_not_from_0(sim, host):
    for key in "abc":
        assert host.create("tmp", key) == 0
    return host.list("tmp", 1)[0]


def _feeder(host, code):
    """A registered feeder set to code; its handle and class."""
    seqs = iter(range(600, 700))
    klass = u32(recorder_request(host, next(seqs), 2, 13, {20: b"Tamsel"}, False), 8)
    handle = u32(recorder_request(host, next(seqs), 2, 1, {
        16: b"Tamsel", 48: struct.pack("<IIII", klass, 0x02000000, 976, 0)}, False), 12)
    recorder_request(host, next(seqs), 2, 3, {16: struct.pack("<II", handle, 2), 28: struct.pack("<I", code)},
                     False)
    return handle, klass


def _descriptor_severity(sim, host):
    handle, klass = _feeder(host, 4)
    descriptor = audit_descriptor(0x84, klass, 4, 3, b"Tamsel Critical Event")
    rsp = recorder_request(host, 700, 2, 4, {16: struct.pack("<III", handle, 2, 96), 28: descriptor}, False)
    return u32(rsp, 8)


def _log(host, code, record):
    handle, _ = _feeder(host, code)
    rsp = recorder_request(host, 700, 2, 6, {16: struct.pack("<II", handle, len(record)), 32: record}, False)
    return u32(rsp, 8)


def _record_without_guid(sim, host):
    return _log(host, 2, b"installed\0")


def _event_record_under_a_log_code(sim, host):
    return _log(host, 1, GUID + b"\0installed\0")


def _zero_iv(sim, host):
    return u32(Client(sim, 1).negotiate("ecdhe", send_iv=bytes(16)), 8)


def _reused_host_key(sim, host):
    own = ec.generate_private_key(ec.SECP384R1())
    assert u32(Client(sim, 1).negotiate("ecdhe", own=own), 8) == 0
    return u32(Client(sim, 2).negotiate("ecdhe", own=own), 8)


def _certificate_without_status(sim, host):
    return u32(Client(sim, 1).negotiate("ecdhe", status_first=False), 8)


@pytest.mark.parametrize("provoke, answer, reason", [
    (_reused_sequence, (0xFFFF, MALFORMED), "reused by the process"),
    (_reused_recorder_sequence, (True, 0xFFFF, MALFORMED), "sequence 500 reused"),
    (_recorder_sequence_twice_on_one_channel, (0xFFFF, MALFORMED), "sequence 510 reused"),
    (_ping_with_command_bit_15, (0xFFFF, MALFORMED), "ping with command bit 15 set"),
    (_create_of_another_content_type, 2, "content type 'application/octet-stream'"),
    (_read_without_info, 2, "without GetInfo first"),
    (_read_of_a_wrong_length, 2, "BLOB Read of 100 bytes at 0 of 5000"),
    (_tunnel_answer_name, 2, "tunnel answer name volatile/"),
    (_short_request_through_an_object, 2, "sent through an object"),
    (_tunnel_objects_left, 2, "left undeleted: volatile/" + "R" * 31),
    (_repository_not_from_0, 1, "starting at offset 2048"),
    (_chunk_after_a_failed_one, 1, "without the reset request"),
    (_listing_not_from_0, 2, "listing of tmp starting at 1"),
    (_descriptor_severity, 1, "severity byte 0x03"),
    (_record_without_guid, 1, "without the installation GUID"),
    (_event_record_under_a_log_code, 1, "lacks the log record's flags"),
    (_zero_iv, 1, "all-zero IV"),
    (_reused_host_key, 1, "reused from an earlier channel"),
    (_certificate_without_status, 1, "without a status query first"),
], ids=lambda value: value.__name__.strip("_") if callable(value) else "-")
def test_requests_a_host_must_not_send_are_refused_and_logged(sim, provoke, answer, reason):
    host = SecuredClient(sim)
    assert provoke(sim, host) == answer
    assert any(reason in refusal for refusal in sim.refusals()), sim.refusals()


def test_answer_faults_for_the_host_checks(sim):
    sim.ok(op="set", key="users", value={"admin": {"password": "pw"}})
    sim.ok(op="fault", name="corrupt_signature")
    with pytest.raises(InvalidSignature):
        Client(sim, 1).secure("ecdhe")

    host = SecuredClient(sim)
    sim.ok(op="fault", name="unprintable_token")
    assert u32(host.login("admin", "pw"), 8) == 0 and host.token[10:12] == b"\r\n"

    sim.ok(op="fault", name="cut", cmd=0x0124, length=10)
    rsp = host.call(next(SEQUENCES), 0x0124)
    assert fields(rsp)[0] == len(rsp) == 10
