"""The stored controller login: a certificate added, used and cleared; credentials cleared."""

import datetime
import json
import os

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

TAMSEL = "/opt/tamsel/bin/tamsel"
DETAILS = "/opt/tamsel/vital/CTamselOstrelDetails.json"
PASS_PHRASE = "k3y-phrase"
HIGH_SECURITY = {"security_state": 4, "users": {"admin": {"password": "secret"}}}
SUCCESS = ("Successfully connected to Ostrel. Use the command tamsel -clearcertificate to clear stored Ostrel "
           "certificate.")


def certificate_pair(host):
    """A client certificate and its encrypted key in the host; the certificate's PEM text."""
    key = ec.generate_private_key(ec.SECP384R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "operator")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(1).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=1))
            .sign(key, hashes.SHA256()))
    pem = cert.public_bytes(serialization.Encoding.PEM).decode()
    host.write("/tmp/operator.pem", pem)
    host.write("/tmp/operator.key", key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.BestAvailableEncryption(PASS_PHRASE.encode())).decode(), mode=0o600)
    return pem


def everything_written(host):
    """Every file the agent may write (its store, logs and temporary files), as bytes."""
    data = b""
    for top in ("/opt/tamsel/vital", "/opt/tamsel/tmp", "/opt/tamsel/config", "/tmp", "/var"):
        for directory, _, names in os.walk(host.path(top)):
            for name in names:
                path = os.path.join(directory, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        data += f.read()
    return data


def add_certificate(host, answers):
    return host.run([TAMSEL, "-addcertificate", "/tmp/operator.pem"], input=answers, speed=10)


@pytest.mark.parametrize("controller", [HIGH_SECURITY], indirect=True)
def test_a_certificate_is_stored_only_after_a_working_login_then_cleared(host, controller):
    pem = certificate_pair(host)
    # Not yet known to the controller: the login fails and nothing is stored.
    result = add_certificate(host, "/tmp/operator.key\nYES\n%s\n" % PASS_PHRASE)
    assert result.returncode == 1, result.stdout
    assert result.stdout.splitlines()[-1].startswith("Ostrel connection was unsuccessful.")
    assert not host.exists(DETAILS) or not json.loads(host.read(DETAILS)).get("certificatepath")

    controller.control(op="set", key="users", value={"operator": {"certificate": pem}})
    result = add_certificate(host, "/tmp/operator.key\nYES\n%s\n" % PASS_PHRASE)
    assert result.returncode == 0, result.stdout
    assert result.stdout.splitlines()[-1] == SUCCESS
    assert PASS_PHRASE not in result.stdout and PASS_PHRASE.encode() not in everything_written(host)
    # Later commands log in with the stored certificate.
    status = host.run([TAMSEL, "-status"], speed=10)
    assert status.returncode == 0, status.stdout

    result = host.run([TAMSEL, "-clearcertificate"], speed=10)
    assert (result.returncode, result.stdout) == (0, "Removed Ostrel certificate details from database.\n")
    assert "/tmp/operator" not in host.read(DETAILS)


def test_a_missing_key_file_stops_before_any_login(host, controller):
    certificate_pair(host)
    result = add_certificate(host, "/tmp/nokey.pem\n")
    assert result.returncode == 1
    assert result.stdout.endswith("The file /tmp/nokey.pem is not present in the provided location\n")
    assert "Does private key" not in result.stdout


@pytest.mark.parametrize("controller", [{"firmware": "2.04"}], indirect=True)
def test_an_older_controller_refuses_certificates(host, controller):
    certificate_pair(host)
    result = add_certificate(host, "")
    assert result.returncode == 1
    assert result.stdout == ("Adding certificates is supported only for Ostrel 5 with version greater than or equal "
                             "to 2.10\n")


@pytest.mark.parametrize("controller", [HIGH_SECURITY], indirect=True)
def test_cleared_credentials_leave_nothing_behind(host, controller):
    stored = host.run([TAMSEL, "-set", "ostrelusername=admin", "ostrelpassword=secret"], speed=10)
    assert stored.returncode == 0, stored.stdout
    assert "admin" in host.read(DETAILS)
    result = host.run([TAMSEL, "-clearostrelcreds"], speed=10)
    assert (result.returncode, result.stdout) == (0, "Removed Ostrel credentials from database.\n")
    details = json.loads(host.read(DETAILS))
    assert not details.get("username") and not details.get("password")
    assert not host.exists("/opt/tamsel/vital/tamsel_aes")
    assert b"secret" not in everything_written(host)
