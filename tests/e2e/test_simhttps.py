"""The simulated controller's HTTPS front end, seen from inside simulated hosts."""

import pytest
import simhost
from conftest import Controller

CA = "/run/simhost/https-ca.pem"
# Sends raw request bytes over TLS and prints the answer's first line ("closed" when there is none).
RAW_CLIENT = r"""
import socket, ssl, sys
context = ssl.create_default_context(cafile=sys.argv[1])
with context.wrap_socket(socket.create_connection(("127.0.0.1", 443)), server_hostname="localhost") as s:
    s.sendall(bytes.fromhex(sys.stdin.read()))
    answer = s.recv(65536)
    print(answer.split(b"\r\n")[0].decode() if answer else "closed")
"""
HTTPS = {"https": {}, "users": {"admin": {"password": "secret"}}}


def status(host, *curl):
    done = host.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", CA] + list(curl))
    return done.stdout


def raw(host, request):
    done = host.run(["/usr/bin/python3", "-c", RAW_CLIENT, CA], input=request.hex())
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


@pytest.mark.parametrize("controller", [HTTPS], indirect=True)
def test_parallel_hosts_each_serve_port_443_on_their_own_loopback(host, controller, make_host):
    other = make_host()
    simhost.start_controller(other.root, HTTPS)
    for each in (host, other):
        assert status(each, "-u", "admin:secret", "https://localhost/redfish/v1/") == "200"
        assert each.read("/etc/ostrel-ca.pem").startswith(each.read(CA))
    assert Controller(host).control(op="https")["handshakes"] == 1


@pytest.mark.parametrize("controller", [HTTPS], indirect=True)
@pytest.mark.parametrize("request_bytes, first_line", [
    (b"GET /redfish/v1/ HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 401 Unauthorized"),
    (b"GET /redfish/v1/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"),
    (b"POST /redfish/v1/ HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
     "closed"),
    (b"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n", "closed"),
    (b"GET / HTTP/1.1\r\nX: " + b"x" * 70000 + b"\r\n\r\n", "closed"),
], ids=["no session", "no Host", "chunked request", "bad length", "head too long"])
def test_front_end_refuses_what_a_client_must_not_send(host, controller, request_bytes, first_line):
    assert raw(host, request_bytes) == first_line


@pytest.mark.parametrize("controller", [HTTPS], indirect=True)
def test_settings_are_checked(host, controller):
    for value in ({"port": 0}, {"certificate": "self"}, {"ciphers": "none"}, {"chunk_size": 0},
                  {"keep_alive": 1}, {"colour": 1}, []):
        with pytest.raises(AssertionError):
            controller.control(op="set", key="https", value=value)
    controller.control(op="set", key="https", value={"chunk_size": 3, "keep_alive": False})
    assert status(host, "-u", "admin:secret", "https://127.0.0.1/redfish/v1/") == "200"
