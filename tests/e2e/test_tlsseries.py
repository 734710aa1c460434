"""The controller library's crypto module and the agent on hosts whose TLS library is of an older
series: stand-ins that export one series' names and forward to the build machine's 3.0 library."""

import datetime
import json
import os
import shutil
import ssl

import pytest
import simhost
from conftest import BUILD, Controller
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa

STANDINS = os.path.join(BUILD, "sim", "tls")
PROBE = os.path.join(BUILD, "tests", "e2e", "tlsprobe")
TAMSEL = "/opt/tamsel/bin/tamsel"
DETAILS = "/opt/tamsel/vital/CTamselOstrelDetails.json"
LOG = "/tmp/tlsprobe.log"
LOADER_CONF = "/run/simhost/ld.so.conf"
# The build machine's development link, which a host without the development files lacks.
DEVELOPMENT_LINK = "/usr/lib/x86_64-linux-gnu/libssl.so"
SECURED = {"security_state": 4, "users": {"admin": {"password": "secret"}}, "https": {}}

# Stand-in -> the version in its file names and its version text; None is the build machine's
# own 3.0 library.
SERIES = {
    "tls10": ("10", "OpenSSL 1.0.2k-fips  26 Jan 2017"),
    "tls11": ("1.1", "OpenSSL 1.1.1k  FIPS 25 Mar 2021"),
    None: (None, ssl.OPENSSL_VERSION),
}
RENAMED = [("EVP_MD_size", "EVP_MD_get_size"), ("EVP_PKEY_size", "EVP_PKEY_get_size"),
           ("SSL_get_peer_certificate", "SSL_get1_peer_certificate")]


def install_series(host, standin, development_link=True):
    """Puts the stand-in (as libssl) and its series' libcrypto in the host's /usr/lib64, in place of
    the links to the 3.0 files, and rebuilds the host's loader cache with /usr/lib64 first."""
    series = standin[:len("tls10")]
    version = SERIES[series][0]
    lib64 = host.path("/usr/lib64")
    for name in ("libssl.so", "libssl.so.3", "libcrypto.so", "libcrypto.so.3"):
        os.unlink(os.path.join(lib64, name))
    for kind, built in (("libssl", standin), ("libcrypto", series + "_crypto")):
        shutil.copy(os.path.join(STANDINS, built + ".so"), os.path.join(lib64, "%s.so.%s" % (kind, version)))
    links = ["libcrypto"] + (["libssl"] if development_link else [])
    for kind in links:
        os.symlink("%s.so.%s" % (kind, version), os.path.join(lib64, kind + ".so"))
    host.write(LOADER_CONF, "/usr/lib64\n")
    built = host.run(["/sbin/ldconfig", "-C", "/etc/ld.so.cache", "-f", LOADER_CONF])
    assert built.returncode == 0, built.stderr


def probe(host, *arguments):
    host.run(["rm", "-f", LOG])
    return host.run([PROBE, LOG] + list(arguments))


def start_messages(host):
    """The crypto module's start-up records, without their time stamps."""
    return [line[line.index("crypto::Initialize: "):] for line in host.read(LOG).splitlines()
            if "crypto::Initialize: " in line]


def tolerated(name, text, generation3):
    if generation3:
        return "crypto::Initialize: Ignoring import error because %s is deprecated in %s" % (name, text)
    return ("crypto::Initialize: Ignoring import error because the method %s is not applicable for OpenSSL "
            "version %s" % (name, text))


@pytest.mark.parametrize("controller", [SECURED], indirect=True)
@pytest.mark.parametrize("standin", list(SERIES), ids=lambda s: s or "system")
def test_each_series_runs_the_crypto_module_the_agent_and_https(host, controller, standin):
    text = SERIES[standin][1]
    if standin:
        install_series(host, standin)

    started = probe(host, "start")
    assert started.stdout == "start: ok\nsha256: ok\nhmac: ok\ncbc: ok\ngcm: ok\n", started.stderr
    messages = start_messages(host)
    assert messages[0] == "crypto::Initialize: Using %s version" % text
    # Only the other generation's names are missing, and they are expected to be.
    generation3 = standin is None
    missing = [old if generation3 else new for old, new in RENAMED]
    expected = []
    for name in missing:
        expected += ["crypto::Initialize: Can't import %s" % name, tolerated(name, text, generation3)]
    assert messages[1:] == expected + ["crypto::Initialize: return value 1",
                                       "crypto::Initialize: Cryptography module ready"]
    size = "EVP_MD_get_size" if generation3 else "EVP_MD_size"
    assert "crypto::MsgDigestImpl: Calling %s" % size in host.read(LOG)

    # The stored password is encrypted with the agent's own libcrypto and read back for a login
    # on a secured channel.
    stored = host.run([TAMSEL, "-set", "ostrelusername=admin", "ostrelpassword=secret"], speed=10)
    assert stored.returncode == 0, stored.stdout
    assert "secret" not in host.read(DETAILS) and json.loads(host.read(DETAILS))["password"]
    status = host.run([TAMSEL, "-status"], speed=10)
    assert status.returncode == 0, status.stdout
    redfish = [json.loads(line) for line in host.read("/run/simhost/controller-redfish.jsonl").splitlines()]
    assert redfish and all(entry["secure"] for entry in redfish)
    assert any(entry["status"] == 200 for entry in redfish)

    fetched = probe(host, "get", "https://admin:secret@localhost/")
    assert fetched.stdout == "result 0 status 200\n", host.read(LOG)
    assert controller.control(op="https")["handshakes"] == 1


@pytest.mark.parametrize("standin, message", [
    ("tls10_no_digest_destroy", "Must have EVP_MD_CTX new/free or create/destroy"),
    ("tls10_no_hmac_cleanup", "Must have HMAC_CTX new/free or init/cleanup"),
    ("tls10_no_cipher_cleanup", "Must have EVP_CIPHER_CTX new/free or init/cleanup"),
    ("tls10_no_md_size", "Ignoring import error because EVP_MD_size is deprecated in %s and ok value is 0"
     % SERIES["tls10"][1]),
    ("tls11_no_hmac_free", "Must have HMAC_CTX new/free or init/cleanup"),
])
def test_a_library_lacking_one_name_of_a_required_set_does_not_start(host, standin, message):
    install_series(host, standin)
    started = probe(host, "start")
    assert (started.returncode, started.stdout) == (1, "start: failed\n")
    messages = start_messages(host)
    assert "crypto::Initialize: " + message in messages
    assert messages[-2:] == ["crypto::Initialize: return value 0",
                             "crypto::Initialize: Cryptography module initialization failed"]


TLS_ONLY = [("tls10_no_error_strings", "Must have OPENSSL_init_ssl or SSL_library_init"),
            ("tls10_no_client_method", "Must have TLS_client_method or SSLv23_client_method")]


# The channel's crypto needs none of the names only TLS connections use: without them HTTPS alone
# refuses, and the channel stays protected.
@pytest.mark.parametrize("standin, message", TLS_ONLY, ids=[standin for standin, _ in TLS_ONLY])
@pytest.mark.parametrize("state", [3, 4])
def test_a_library_lacking_only_tls_names_keeps_the_channel_secured(host, standin, message, state):
    install_series(host, standin)
    simhost.start_controller(host.root, {"security_state": state, "users": {"admin": {"password": "secret"}},
                                         "https": {}})
    controller = Controller(host)
    started = probe(host, "start")
    assert started.stdout == "start: ok\nsha256: ok\nhmac: ok\ncbc: ok\ngcm: ok\n", started.stderr
    messages = start_messages(host)
    assert "crypto::Initialize: " + message in messages
    assert "crypto::Initialize: TLS connections are not available" in messages
    fetched = probe(host, "get", "https://admin:secret@localhost/")
    assert fetched.stdout == "result -4 status 0\n", host.read(LOG)
    assert controller.control(op="https")["handshakes"] == 0

    stored = host.run([TAMSEL, "-set", "ostrelusername=admin", "ostrelpassword=secret"], speed=10)
    assert stored.returncode == 0, stored.stdout
    assert "channel security is off" not in host.read("/opt/tamsel/tmp/tamsel_1.log")
    received = [p for p in controller.requests() if p["dir"] == "in" and p["service"] == 0]
    assert any(p["secure"] != "none" for p in received), "the Redfish requests went unprotected"
    assert all(p["secure"] != "none" for p in received if p["seq"] == LOGIN_SEQUENCE)


# A library whose TLS contexts cannot take the floor's minimum version: HTTPS refuses, the
# process goes on.
def test_https_refuses_a_library_that_cannot_set_the_minimum_version(host):
    install_series(host, "tls11_no_context_control")
    simhost.start_controller(host.root, {"users": {"admin": {"password": "secret"}}, "https": {}})
    controller = Controller(host)
    fetched = probe(host, "get", "https://admin:secret@localhost/")
    assert fetched.stdout == "result -4 status 0\n", (fetched.returncode, fetched.stderr)
    assert controller.control(op="https")["handshakes"] == 0


# The generation is read from the version text: a 1.1 library has security levels even when its
# version number cannot be had.
def test_the_generation_is_read_from_the_version_text(host):
    install_series(host, "tls11_no_version_number")
    simhost.start_controller(host.root, {"users": {"admin": {"password": "secret"}}, "https": {}})
    fetched = probe(host, "get", "https://admin:secret@localhost/")
    assert fetched.stdout == "result 0 status 200\n", host.read(LOG)


# A module that cannot start leaves channels unsecured: the agent says so and takes no credentials.
def test_without_channel_security_credentials_are_refused(host):
    install_series(host, "tls10_no_hmac_cleanup")
    simhost.start_controller(host.root, {"security_state": 4, "users": {"admin": {"password": "secret"}}})
    controller = Controller(host)
    stored = host.run([TAMSEL, "-set", "ostrelusername=admin", "ostrelpassword=secret"], speed=10)
    assert stored.returncode == 1, stored.stdout
    assert "channel security is off because the cryptography module could not start" in stored.stdout
    assert not host.exists(DETAILS) or not json.loads(host.read(DETAILS)).get("password")
    assert "[WARN]" in host.read("/opt/tamsel/tmp/tamsel_1.log")
    assert "Ostrel channel security is off" in "".join(host.read("/opt/tamsel/tmp/tamsel_1.log").split("\n"))
    assert not [p for p in controller.requests() if p["dir"] == "in" and p["seq"] == LOGIN_SEQUENCE]


# Without the pair of new and free (both missing, or new alone), the block holds the context and
# the library's free never sees it.
@pytest.mark.parametrize("standin", ["tls10_blockcipher", "tls10_no_cipher_new"])
def test_cipher_contexts_live_in_the_objects_own_block_when_the_library_has_no_new_and_free(host, standin):
    install_series(host, standin)
    started = probe(host, "start")
    assert started.stdout == "start: ok\nsha256: ok\nhmac: ok\ncbc: ok\ngcm: ok\n", started.stderr


def test_without_the_development_link_the_newest_libssl_of_the_loader_cache_is_taken(make_host):
    host = make_host({"hidden_files": [DEVELOPMENT_LINK]})
    install_series(host, "tls10", development_link=False)
    started = probe(host, "start")
    assert started.stdout.startswith("start: ok\n"), started.stderr
    # libssl.so.10 sorts above the build machine's libssl.so.3.
    assert start_messages(host)[:4] == [
        "crypto::Initialize: Attempting to locate OpenSSL shared library",
        "crypto::Initialize: Checking /usr/lib64/libssl.so.10",
        "crypto::Initialize: Found OpenSSL shared library",
        "crypto::Initialize: Using %s version" % SERIES["tls10"][1]]


def _name(text):
    from cryptography.x509.oid import NameOID
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def _issue(subject, key, issuer_name, issuer_key, ca):
    now = datetime.datetime.now(datetime.timezone.utc)
    return (x509.CertificateBuilder().subject_name(_name(subject)).issuer_name(issuer_name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
            .sign(issuer_key, hashes.SHA256()))


def _authority(name):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    return key, _issue(name, key, _name(name), key, True)


def _pem(item):
    return item.public_bytes(serialization.Encoding.PEM)


LOGIN_SEQUENCE = 0xFF05


# The controller's certificate: issued by the CA file's CA, by another CA, by another CA the
# system's trust store holds, by another CA while the CA file is a link to a file not there, or
# self-signed with no CA file at all.
@pytest.mark.parametrize("standin", list(SERIES), ids=lambda s: s or "system")
@pytest.mark.parametrize("issuer, accepted", [
    ("ca_file", True), ("foreign", False), ("system_store", False), ("dangling_link", False),
    ("self_signed", True)])
def test_the_ca_file_alone_decides_for_the_channel_certificate(make_host, standin, issuer, accepted):
    host = make_host()
    if standin:
        install_series(host, standin)
    scenario = {"security_state": 4, "users": {"admin": {"password": "secret"}}}
    env = {}
    if issuer != "self_signed":
        file_key, file_ca = _authority("Ostrel CA of the host")
        other_key, other_ca = _authority("Another CA")
        host.write("/etc/ostrel-ca.pem", _pem(file_ca))
        signer_key, signer = (file_key, file_ca) if issuer == "ca_file" else (other_key, other_ca)
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        host.write("/tmp/controller-cert.pem", _pem(_issue("controller", key, signer.subject, signer_key, False)))
        host.write("/tmp/controller-key.pem", key.private_bytes(serialization.Encoding.PEM,
                                                                serialization.PrivateFormat.PKCS8,
                                                                serialization.NoEncryption()))
        scenario["certificate"] = {"cert_file": "/tmp/controller-cert.pem", "key_file": "/tmp/controller-key.pem"}
        if issuer == "dangling_link":
            os.unlink(host.path("/etc/ostrel-ca.pem"))
            os.symlink("/vmfs/volumes/unmounted/ostrel-ca.pem", host.path("/etc/ostrel-ca.pem"))
        if issuer == "system_store":
            host.write("/tmp/system-store.pem", _pem(other_ca))
            env["SSL_CERT_FILE"] = "/tmp/system-store.pem"
    simhost.start_controller(host.root, scenario)
    controller = Controller(host)

    result = host.run([TAMSEL, "-set", "ostrelusername=admin", "ostrelpassword=secret"], env=env, speed=10)
    logins = [p for p in controller.requests() if p["dir"] == "in" and p["seq"] == LOGIN_SEQUENCE]
    if accepted:
        assert result.returncode == 0, result.stdout
        assert logins
    else:
        assert result.returncode == 1, result.stdout
        assert not logins, "the password went to a controller nobody vouched for"
        assert "Ostrel certificate is not trusted" in result.stdout
        assert "username and password" not in result.stdout


LAX_CONFIG = os.path.join(simhost.REPO, "sim", "tls", "lax.cnf")
# What the library's log says when its own floor refuses the server, on a library without
# security levels.
FLOOR = "NetSocket::Connect: A certificate signature or key of the server is too weak"


def fetch_lax(host):
    host.run(["rm", "-f", LOG])
    return host.run([PROBE, LOG, "get", "https://admin:secret@localhost/"], env={"OPENSSL_CONF": LAX_CONFIG})


# Each series under the library defaults of old (any version from TLS 1.0, security level 0):
# the floor is the agent's own. A weak finite-field DH group and a DSA-1024 certificate are not
# rows: the library here has no finite-field DHE suites, so no server can offer either (a DSA
# certificate needs DHE-DSS); the weak exchange is one on a 192-bit curve. The chain judged is the
# one verified: a weak CA the host's CA file holds counts as one the server sends. Each refusal
# names its reason in the library's log: on 1.0 the floor's own check, on the others the library's.
@pytest.mark.parametrize("standin", list(SERIES), ids=lambda s: s or "system")
@pytest.mark.parametrize("legacy, reasons", [
    (None, None),
    ("tls1", ("alert protocol version", "alert protocol version")),
    ("tls1_1", ("alert protocol version", "alert protocol version")),
    ("sha1", (FLOOR, "CA signature digest algorithm too weak")),
    ("rsa1024", (FLOOR, "EE certificate key too weak")),
    ("ecdhe_p192", (FLOOR, "handshake failure")),
    ("sha1_intermediate", (FLOOR, "CA signature digest algorithm too weak")),
    ("rsa1024_intermediate", (FLOOR, "CA certificate key too weak")),
    ("sha1_intermediate_in_ca_file", (FLOOR, "CA signature digest algorithm too weak")),
    ("rsa1024_root_in_ca_file", (FLOOR, "CA certificate key too weak")),
], ids=lambda value: value if isinstance(value, str) else "good" if value is None else "")
def test_https_keeps_its_floor_whatever_the_library_allows(host, standin, legacy, reasons):
    if standin:
        install_series(host, standin)
    simhost.start_controller(host.root, {"users": {"admin": {"password": "secret"}}, "https": {"legacy": legacy}})
    fetched = fetch_lax(host)
    if reasons is None:
        assert fetched.stdout == "result 0 status 200\n", host.read(LOG)
    else:
        assert fetched.stdout == "result -7 status 0\n", (fetched.returncode, fetched.stdout)
        assert host.redfish_log() == [], "the server saw a request"
        assert reasons[standin != "tls10"] in host.read(LOG)


# A server certificate's signature is judged by its digest, on every series: the SHA-2 family
# only, RSA-PSS by the hash its parameters name (not the mask's). The leaf is signed by an RSA
# intermediate CA the server sends with it (ecdsa-with-SHA1: by the EC root).
@pytest.mark.parametrize("standin", list(SERIES), ids=lambda s: s or "system")
@pytest.mark.parametrize("legacy, accepted", [
    ("sha256_rsa", True), ("md5_rsa", False), ("pss_sha1", False), ("pss_sha256", True), ("ripemd160_rsa", False),
    ("sha1", False), ("pss_sha256_mgf1_sha1", True), ("pss_sha1_mgf1_sha256", False)],
    ids=["sha256WithRSA", "md5WithRSA", "rsassaPss-sha1", "rsassaPss-sha256", "ripemd160WithRSA", "ecdsa-with-SHA1",
         "rsassaPss-sha256-mgf1-sha1", "rsassaPss-sha1-mgf1-sha256"])
def test_https_takes_certificate_signatures_over_sha2_only(host, standin, legacy, accepted):
    if standin:
        install_series(host, standin)
    simhost.start_controller(host.root, {"users": {"admin": {"password": "secret"}}, "https": {"legacy": legacy}})
    fetched = fetch_lax(host)
    if accepted:
        assert fetched.stdout == "result 0 status 200\n", host.read(LOG)
        return
    assert fetched.stdout == "result -7 status 0\n", (fetched.returncode, fetched.stdout, host.read(LOG))
    assert host.redfish_log() == [], "the server saw a request"
    if standin == "tls10":
        assert FLOOR in host.read(LOG)


# A server that goes away during or right after the handshake: the call fails with its code and
# the program goes on (no SIGPIPE), on every series.
@pytest.mark.parametrize("standin", list(SERIES), ids=lambda s: s or "system")
@pytest.mark.parametrize("drop, result", [("accept", -7), ("client_hello", -7), ("handshake", -7),
                                          ("before_request", -13)])
def test_a_server_that_goes_away_is_a_failure_not_a_signal(host, standin, drop, result):
    if standin:
        install_series(host, standin)
    simhost.start_controller(host.root, {"users": {"admin": {"password": "secret"}}, "https": {"drop": drop}})
    controller = Controller(host)
    fetched = probe(host, "get", "https://admin:secret@localhost/")
    assert (fetched.returncode, fetched.stdout) == (1, "result %d status 0\n" % result), host.read(LOG)
    assert controller.control(op="https")["connections"] == 1
