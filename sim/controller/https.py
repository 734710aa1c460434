"""The HTTPS front end of the Redfish service: TLS on 127.0.0.1 with a test CA made at start,
HTTP/1.1 framing with keep-alive, answers by Content-Length or chunked, and the client
certificate the Redfish service's certificate login looks at."""

import datetime
import ipaddress
import os
import selectors
import socket
import ssl
import struct
import subprocess

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID

from faults import ConnectionDropped
from files import write_atomic
from scenario import ScenarioError, add_key

CA_FILE = "https-ca.pem"            # in the state directory, for clients of the tests
HOST_CA_FILE = "etc/ostrel-ca.pem"  # below the host root: what the host trusts
HEAD_LIMIT = 65536
BODY_LIMIT = 1 << 24
IO_TIMEOUT = 10

# Server certificates: names they are issued for, issuer, validity.
SERVER_CERTIFICATES = ("good", "other_ca", "expired", "wrong_name")
GOOD_NAMES = ("localhost", "127.0.0.1")
DEFAULTS = {"port": 443, "certificate": "good", "ciphers": "strong", "chunk_size": None,
            "keep_alive": True, "client_certificate": True, "legacy": None, "drop": None}
# A server with one weakness of old, which the library here allows only at security level 0:
# the protocol versions it speaks, or its certificate, or its key exchange. The library here has
# no finite-field DHE suites, so neither a weak DH group nor a DSA certificate (which needs DHE-DSS)
# can be served: the weak exchange is an ECDHE one on a 192-bit curve.
LEGACY_VERSIONS = {"tls1": ssl.TLSVersion.TLSv1, "tls1_1": ssl.TLSVersion.TLSv1_1}
# Leaf certificates below an RSA intermediate CA, signed as named by the openssl tool (the
# certificate builder here signs neither MD5, nor RIPEMD-160, nor RSA-PSS over SHA-1).
SIGNED_LEAVES = {"sha256_rsa": ["-sha256"], "md5_rsa": ["-md5"], "ripemd160_rsa": ["-ripemd160"],
                 "pss_sha1": ["-sha1", "-sigopt", "rsa_padding_mode:pss"],
                 "pss_sha256": ["-sha256", "-sigopt", "rsa_padding_mode:pss"],
                 # The mask's hash is not the signature's digest: only the latter is judged.
                 "pss_sha256_mgf1_sha1": ["-sha256", "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_mgf1_md:sha1"],
                 "pss_sha1_mgf1_sha256": ["-sha1", "-sigopt", "rsa_padding_mode:pss", "-sigopt",
                                          "rsa_mgf1_md:sha256"]}
# A good server certificate served alone, below a CA with the weakness that the host's CA file holds.
TRUSTED_WEAKNESSES = ("sha1_intermediate_in_ca_file", "rsa1024_root_in_ca_file")
LEGACY_CERTIFICATES = ("sha1", "rsa1024", "sha1_intermediate", "rsa1024_intermediate") + tuple(SIGNED_LEAVES) + \
    TRUSTED_WEAKNESSES
SMALL_CURVE = "prime192v1"
LEGACY = tuple(LEGACY_VERSIONS) + LEGACY_CERTIFICATES + ("ecdhe_p192",)
# A server that goes away: at accept, after reading the ClientHello, with a reset after half of
# its first flight, or after the handshake before any request.
DROPS = ("accept", "client_hello", "handshake", "before_request")
TLS_RECORD_HEADER = 5
# A TLS 1.2 server offering only RSA key transport: nothing a careful client accepts.
WEAK_CIPHERS = "AES256-SHA:AES128-SHA"


def _check(value):
    if value is None:
        return
    if not isinstance(value, dict) or not set(value) <= set(DEFAULTS):
        raise ScenarioError("must be null or an object with keys %s" % ", ".join(sorted(DEFAULTS)))
    settings = dict(DEFAULTS, **value)
    port = settings["port"]
    if isinstance(port, bool) or not isinstance(port, int) or not 1 <= port <= 65535:
        raise ScenarioError("port must be 1..65535")
    if settings["certificate"] not in SERVER_CERTIFICATES:
        raise ScenarioError("certificate must be one of %s" % ", ".join(SERVER_CERTIFICATES))
    if settings["ciphers"] not in ("strong", "weak"):
        raise ScenarioError('ciphers must be "strong" or "weak"')
    size = settings["chunk_size"]
    if size is not None and (isinstance(size, bool) or not isinstance(size, int) or size < 1):
        raise ScenarioError("chunk_size must be null or a positive integer")
    if settings["legacy"] not in (None,) + LEGACY:
        raise ScenarioError("legacy must be null or one of %s" % ", ".join(LEGACY))
    if settings["drop"] not in (None,) + DROPS:
        raise ScenarioError("drop must be null or one of %s" % ", ".join(DROPS))
    for flag in ("keep_alive", "client_certificate"):
        if not isinstance(settings[flag], bool):
            raise ScenarioError("%s must be true or false" % flag)


add_key("https", None, _check)


def _name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def _certificate(subject, key, issuer, issuer_key, names=(), ca=False, expired=False, digest=hashes.SHA256):
    now = datetime.datetime.now(datetime.timezone.utc)
    start, end = (now - datetime.timedelta(days=30), now - datetime.timedelta(days=1)) if expired else (
        now - datetime.timedelta(days=1), now + datetime.timedelta(days=30))
    builder = (x509.CertificateBuilder().subject_name(_name(subject)).issuer_name(issuer)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(end)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if names:
        builder = builder.add_extension(_alternative_names(names), critical=False)
    return builder.sign(issuer_key, digest())


def _alternative_names(names):
    alternatives = []
    for name in names:
        try:
            alternatives.append(x509.IPAddress(ipaddress.ip_address(name)))
        except ValueError:
            alternatives.append(x509.DNSName(name))
    return x509.SubjectAlternativeName(alternatives)


def _pem(item):
    if isinstance(item, x509.Certificate):
        return item.public_bytes(serialization.Encoding.PEM)
    return item.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                              serialization.NoEncryption())


class Certificates:
    """A test CA, a CA the host does not know, and one server certificate per variant, all as
    files of the state directory: https-<variant>-cert.pem with https-key.pem."""

    def __init__(self, state):
        ca_key, other_key = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
        ca = _certificate("Simulated Controller Test CA", ca_key, _name("Simulated Controller Test CA"),
                          ca_key, ca=True)
        other = _certificate("Unknown Test CA", other_key, _name("Unknown Test CA"), other_key, ca=True)
        # RSA, so that the weak setting can offer RSA key transport.
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        variants = {
            "good": _certificate("localhost", key, ca.subject, ca_key, GOOD_NAMES),
            "other_ca": _certificate("localhost", key, other.subject, other_key, GOOD_NAMES),
            "expired": _certificate("localhost", key, ca.subject, ca_key, GOOD_NAMES, expired=True),
            "wrong_name": _certificate("elsewhere.invalid", key, ca.subject, ca_key, ("elsewhere.invalid",)),
        }
        short_key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
        legacy = {
            "sha1": ([_certificate("localhost", key, ca.subject, ca_key, GOOD_NAMES, digest=hashes.SHA1)], key),
            "rsa1024": ([_certificate("localhost", short_key, ca.subject, ca_key, GOOD_NAMES)], short_key),
        }
        # A good server certificate below an intermediate CA with the weakness, served with it.
        for variant, (intermediate_key, digest) in {
                "sha1_intermediate": (ec.generate_private_key(ec.SECP256R1()), hashes.SHA1),
                "rsa1024_intermediate": (short_key, hashes.SHA256)}.items():
            intermediate = _certificate("Simulated Intermediate CA", intermediate_key, ca.subject, ca_key,
                                        ca=True, digest=digest)
            leaf = _certificate("localhost", key, intermediate.subject, intermediate_key, GOOD_NAMES)
            legacy[variant] = ([leaf, intermediate], key)
        weak_root = _certificate("Simulated Weak Root CA", short_key, _name("Simulated Weak Root CA"), short_key,
                                 ca=True)
        # Legacy variant -> the CA certificates the host's CA file holds besides the test CA.
        self.trusted = {"sha1_intermediate_in_ca_file": legacy["sha1_intermediate"][0][1:],
                        "rsa1024_root_in_ca_file": [weak_root]}
        legacy["sha1_intermediate_in_ca_file"] = (legacy["sha1_intermediate"][0][:1], key)
        legacy["rsa1024_root_in_ca_file"] = ([_certificate("localhost", key, weak_root.subject, short_key,
                                                           GOOD_NAMES)], key)
        self._ca, self._ca_key, self._key = ca, ca_key, key
        self.ca_pem = _pem(ca)
        self.key_file = os.path.join(state, "https-key.pem")
        write_atomic(self.key_file, _pem(key))
        self.files = {}
        for variant, certificate in variants.items():
            self.files[variant] = os.path.join(state, "https-%s-cert.pem" % variant)
            write_atomic(self.files[variant], _pem(certificate))
        # Legacy variant -> (certificate file, key file).
        self.legacy = {}
        for variant, (chain, own_key) in legacy.items():
            files = [os.path.join(state, "https-%s-%s.pem" % (variant, kind)) for kind in ("cert", "key")]
            write_atomic(files[0], b"".join(_pem(certificate) for certificate in chain))
            write_atomic(files[1], _pem(own_key))
            self.legacy[variant] = tuple(files)
        write_atomic(os.path.join(state, CA_FILE), self.ca_pem)
        self._state = state
        self._intermediate = None

    def legacy_files(self, variant):
        """(certificate chain file, key file) of a legacy variant; signed leaves are made at their
        first use."""
        if variant in SIGNED_LEAVES and variant not in self.legacy:
            self.legacy[variant] = self._signed_leaf(variant)
        return self.legacy[variant]

    def _signed_leaf(self, variant):
        """The good server key's certificate, signed by the RSA intermediate CA as the variant says,
        in a chain with the intermediate."""
        state = self._state
        if self._intermediate is None:
            key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
            certificate = _certificate("Simulated RSA Intermediate CA", key, self._ca.subject, self._ca_key,
                                       ca=True)
            files = [os.path.join(state, "https-rsa-intermediate-%s.pem" % kind) for kind in ("cert", "key")]
            write_atomic(files[0], _pem(certificate))
            write_atomic(files[1], _pem(key))
            self._intermediate = (certificate, files)
        intermediate, (intermediate_file, intermediate_key) = self._intermediate
        request = (x509.CertificateSigningRequestBuilder().subject_name(_name("localhost"))
                   .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                   .add_extension(_alternative_names(GOOD_NAMES), critical=False)
                   .sign(self._key, hashes.SHA256()))
        request_file = os.path.join(state, "https-%s-request.pem" % variant)
        write_atomic(request_file, request.public_bytes(serialization.Encoding.PEM))
        signed = subprocess.run(["openssl", "x509", "-req", "-in", request_file, "-CA", intermediate_file,
                                 "-CAkey", intermediate_key, "-set_serial", str(x509.random_serial_number()),
                                 "-days", "30", "-copy_extensions", "copy"] + SIGNED_LEAVES[variant],
                                capture_output=True, check=True)
        chain = os.path.join(state, "https-%s-cert.pem" % variant)
        write_atomic(chain, signed.stdout + _pem(intermediate))
        return chain, self.key_file


class HttpsConnection:
    """What the Redfish service asks of a connection; TLS connections carry no channel login."""
    mode = "tls"
    node = None
    token = b""

    def __init__(self, front, sock, number):
        self.front = front
        self.sock = sock
        self.number = number
        self.pending = b""
        # DER of the certificate the client presented, for the certificate login.
        self.client_certificate = sock.getpeercert(binary_form=True)

    @property
    def scenario(self):
        return self.front.controller.scenario

    @staticmethod
    def logged_in():
        return False


class FrontEnd:
    def __init__(self, controller, root, selector):
        self.controller = controller
        self._root = root
        self._selector = selector
        self._listener = None
        self._port = None
        self._certificates = None
        self._connections = set()
        self.handshakes = 0
        self.accepted = 0

    def settings(self):
        value = self.controller.scenario["https"]
        return None if value is None else dict(DEFAULTS, **value)

    def sync(self):
        """Listens as the scenario says; trust files follow the controller's certificate."""
        settings = self.settings()
        port = settings and settings["port"]
        if port != self._port:
            self.close()
        if settings is None:
            return
        if self._certificates is None:
            self._certificates = Certificates(self.controller.state)
        # The host trusts the test CA and, so that the channel still negotiates, the
        # controller's own certificate.
        host_ca = os.path.join(self._root, HOST_CA_FILE)
        os.makedirs(os.path.dirname(host_ca), exist_ok=True)
        if os.path.islink(host_ca):
            os.unlink(host_ca)
        trusted = b"".join(_pem(ca) for ca in self._certificates.trusted.get(settings["legacy"], []))
        write_atomic(host_ca, self._certificates.ca_pem + trusted + self.controller.identity.pem)
        if self._listener is None:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("127.0.0.1", port))
            listener.listen(16)
            self._listener, self._port = listener, port
            self._selector.register(listener, selectors.EVENT_READ, self._accept)

    def close(self):
        for conn in list(self._connections):
            self._drop(conn)
        if self._listener is not None:
            self._selector.unregister(self._listener)
            self._listener.close()
        self._listener = self._port = None

    def reset(self):
        self.handshakes = self.accepted = 0

    def status(self):
        return {"handshakes": self.handshakes, "connections": self.accepted, "open": len(self._connections)}

    # -- connections ------------------------------------------------------------------------------

    def _context(self, settings):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        legacy = settings["legacy"]
        if legacy:
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
        if legacy in LEGACY_VERSIONS:
            context.minimum_version = context.maximum_version = LEGACY_VERSIONS[legacy]
        if legacy == "ecdhe_p192":
            # TLS 1.3 knows no such curve.
            context.maximum_version = ssl.TLSVersion.TLSv1_2
            context.set_ecdh_curve(SMALL_CURVE)
        if legacy in LEGACY_CERTIFICATES:
            context.load_cert_chain(*self._certificates.legacy_files(legacy))
        else:
            context.load_cert_chain(self._certificates.files[settings["certificate"]], self._certificates.key_file)
        if settings["ciphers"] == "weak":
            context.maximum_version = ssl.TLSVersion.TLSv1_2
            context.set_ciphers(WEAK_CIPHERS)
        if settings["client_certificate"]:
            # Any user's certificate is a trust anchor: the login then matches it exactly.
            anchors = [entry["certificate"] for entry in self.controller.scenario["users"].values()
                       if "certificate" in entry]
            context.load_verify_locations(cadata=self._certificates.ca_pem.decode() + "".join(anchors))
            context.verify_mode = ssl.CERT_OPTIONAL
        return context

    def _accept(self):
        if self._listener is None:  # closed by a control request in this round of events
            return
        sock, _ = self._listener.accept()
        self.accepted += 1
        sock.settimeout(IO_TIMEOUT)
        settings = self.settings()
        if settings["drop"]:
            try:
                sock = self._go_away(sock, settings)
            except (OSError, ValueError) as error:
                print("https: while going away: %s" % error, flush=True)
            sock.close()
            return
        try:
            tls = self._context(settings).wrap_socket(sock, server_side=True)
        except (OSError, ValueError) as error:
            print("https: handshake refused: %s" % error, flush=True)
            sock.close()
            return
        self.handshakes += 1
        conn = HttpsConnection(self, tls, self.accepted)
        self._connections.add(conn)
        self._selector.register(tls, selectors.EVENT_READ, lambda: self._receive(conn))

    def _go_away(self, sock, settings):
        """Does what the drop setting names before the connection is closed; the socket to close."""
        drop = settings["drop"]
        if drop in ("client_hello", "handshake"):
            hello = _read_record(sock)
        if drop == "handshake":
            incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
            server = self._context(settings).wrap_bio(incoming, outgoing, server_side=True)
            incoming.write(hello)
            try:
                server.do_handshake()
            except ssl.SSLWantReadError:
                pass
            flight = outgoing.read()
            sock.sendall(flight[:len(flight) // 2])
            # Closing with a zero linger time resets the connection.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        if drop == "before_request":
            context = self._context(settings)
            # Under TLS 1.2 the server's Finished ends the handshake: the client has sent nothing
            # after it when the connection closes.
            context.maximum_version = ssl.TLSVersion.TLSv1_2
            # Closed without a close_notify, as a server that goes away does.
            return context.wrap_socket(sock, server_side=True)
        return sock

    def _drop(self, conn):
        self._connections.discard(conn)
        self._selector.unregister(conn.sock)
        try:
            conn.sock.close()
        except OSError:
            pass

    def _receive(self, conn):
        if conn not in self._connections:  # dropped earlier in this round of events
            return
        try:
            keep = self._serve(conn)
        except (OSError, ValueError) as error:
            print("https: connection %d: %s" % (conn.number, error), flush=True)
            keep = False
        if not keep:
            self._drop(conn)

    def _serve(self, conn):
        """Answers every complete request that has arrived; False closes the connection."""
        data = conn.sock.recv(65536)
        if not data:
            return False
        conn.pending += data
        while conn.sock.pending():
            conn.pending += conn.sock.recv(65536)
        while True:
            raw = _take_request(conn)
            if raw is None:
                return True
            if not self._answer(conn, raw):
                return False

    def _answer(self, conn, raw):
        settings = self.settings()
        try:
            answer = self.controller.redfish.handle_tls(conn, raw)
        except ConnectionDropped:
            return False
        asked = (_header(raw.partition(b"\r\n\r\n")[0], b"connection") or b"").lower() == b"keep-alive"
        keep = asked and settings["keep_alive"]
        conn.sock.sendall(_framed(answer, keep, settings["chunk_size"]))
        return keep


def _read_record(sock):
    """One TLS record, read whole."""
    header = _read_exactly(sock, TLS_RECORD_HEADER)
    return header + _read_exactly(sock, struct.unpack("!H", header[3:5])[0])


def _read_exactly(sock, count):
    data = b""
    while len(data) < count:
        part = sock.recv(count - len(data))
        if not part:
            raise ValueError("the client closed the connection")
        data += part
    return data


def _take_request(conn):
    """The first complete request of what arrived, or None while it is incomplete."""
    head, separator, rest = conn.pending.partition(b"\r\n\r\n")
    if len(head) > HEAD_LIMIT:
        raise ValueError("request head too long")
    if not separator:
        return None
    # A body is framed by Content-Length alone, as the service requires.
    if _header(head, b"transfer-encoding") is not None:
        raise ValueError("a request body must come with Content-Length")
    length = _content_length(head)
    if len(rest) < length:
        return None
    conn.pending = rest[length:]
    return head + separator + rest[:length]


def _header(head, name):
    """The first value of a header (name in lower case) in a request head, or None."""
    for line in head.split(b"\r\n")[1:]:
        found, _, value = line.partition(b":")
        if found.strip().lower() == name:
            return value.strip()
    return None


def _content_length(head):
    value = _header(head, b"content-length")
    if value is None:
        return 0
    if not value.isdigit() or int(value) > BODY_LIMIT:
        raise ValueError("bad Content-Length %r" % value)
    return int(value)


def _framed(answer, keep, chunk_size):
    """The service's answer with the connection's Connection header, chunked when asked."""
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = [line for line in head.split(b"\r\n") if not chunk_size or not line.lower().startswith(
        b"content-length:")]
    lines.append(b"Connection: " + (b"Keep-Alive" if keep else b"close"))
    if not chunk_size:
        return b"\r\n".join(lines) + b"\r\n\r\n" + body
    lines.append(b"Transfer-Encoding: chunked")
    chunks = [body[i:i + chunk_size] for i in range(0, len(body), chunk_size)]
    return (b"\r\n".join(lines) + b"\r\n\r\n"
            + b"".join(b"%x\r\n%s\r\n" % (len(c), c) for c in chunks) + b"0\r\n\r\n")
