"""The simulated controller's Redfish resources, header rules and faults, through the BLOB tunnel."""

import gzip
import json
import os
import struct
import time
import types

from test_simcontroller import BLOB, SEQUENCES, SecuredClient, blob_name, body_of, http, packet, parse_http
from test_simcontroller import sim  # noqa: F401 (the fixture)

AGENT = "/redfish/v1/systems/1/ulvaantamsel/"
PROVIDERS = "/redfish/v1/Providers/"
SESSIONS = "/redfish/v1/SessionService/Sessions/"


class Host(SecuredClient):
    """A secured host with a Redfish session."""

    def __init__(self, sim, node=0):
        super().__init__(sim, node)
        _, headers, _ = self.call_http("POST", SESSIONS,
                                       body=b'{"UserName":"","Password":""}', token=None)
        self.session = headers["X-Auth-Token"]

    def call_http(self, method, path, body=None, token="session", extra=()):
        token = self.session if token == "session" else token
        return parse_http(self.redfish(http(method, path, token, body, extra)))


def test_agent_pages_keep_the_type_their_provider_registered(sim):
    host = Host(sim)
    resources = [{"href": AGENT, "Type": "#Tamsel.v4_2_0.Tamsel"},
                 {"href": AGENT + "settings/", "Type": "#TamselSettings.v4_2_0.TamselSettings"}]
    assert host.call_http("POST", PROVIDERS, {"Name": "Tamsel", "Resources": resources})[0] == 201
    for page, kind in (("", "#Tamsel.v4_2_0.Tamsel"), ("Settings", "#TamselSettings.v4_2_0.TamselSettings")):
        assert host.call_http("PUT", AGENT + page, {"A": 1})[2] == {"A": 1, "@odata.type": kind}
        host.call_http("PATCH", AGENT + page, {"B": 2})
        assert host.call_http("PUT", AGENT + page, {"A": 3})[2] == {"A": 3, "@odata.type": kind}
    # A page its provider registered no type for has none.
    assert host.call_http("PUT", AGENT + "tasksettings", {"A": 1})[2] == {"A": 1}

def redfish_log(sim):
    with open(os.path.join(sim.state, "controller-redfish.jsonl")) as f:
        return [json.loads(line) for line in f]


def test_agent_namespace_pages(sim):
    host = Host(sim)
    assert host.call_http("GET", AGENT)[0] == 404               # no namespace before the provider
    status, headers, provider = host.call_http("POST", PROVIDERS, {"Name": "Tamsel"})
    assert status == 201 and headers["Location"] == "https://127.0.0.1/redfish/v1/Providers/2/"
    assert host.call_http("POST", "/REDFISH/v1/providers", {"Name": "Tamsel"})[1]["Location"] == headers["Location"]
    _, _, providers = host.call_http("GET", PROVIDERS + "?$expand=.")
    assert providers["Members@odata.count"] == 1
    assert providers["Members"][0]["Resources"] == [{"href": AGENT, "Type": "UlvaanTamsel"}]
    assert provider["ProviderId"] == "TAMSEL-PROVIDER" and provider["Name"] == "Tamsel"

    etags = set()
    for page in ("", "settings", "systeminventory", "tasksettings"):
        status, _, body = host.call_http("GET", AGENT + page)
        assert (status, body) == (204, None)                      # never written
        status, headers, body = host.call_http("PUT", AGENT + page, {"A": {"x": 1, "y": 2}, "B": [1]})
        assert status == 200 and body == {"A": {"x": 1, "y": 2}, "B": [1]}
        etags.add(headers["ETag"])
        _, headers, _ = host.call_http("PATCH", AGENT + page + "/", {"A": {"y": 3}, "B": [], "C": None})
        etags.add(headers["ETag"])
        status, headers, body = host.call_http("GET", AGENT.upper() + page)
        assert status == 200 and body == {"A": {"x": 1, "y": 3}, "B": [], "C": None}
        etags.add(headers["ETag"])
    assert len(etags) == 8                                        # one per change, a GET repeats it
    # Another client of the controller changes a page; the host reads the change.
    sim.ok(op="patch", path=AGENT + "settings", body={"A": {"x": 9}})
    assert host.call_http("GET", AGENT + "settings")[2] == {"A": {"x": 9, "y": 3}, "B": [], "C": None}
    assert not sim.control(op="patch", path=AGENT + "nosuchpage", body={})["ok"]
    host.call_http("PUT", AGENT + "settings", {"Only": True})     # PUT replaces the whole page
    assert host.call_http("GET", AGENT + "settings")[2] == {"Only": True}

    for method, path, body, status in [
        ("GET", AGENT + "other", None, 404),
        ("PUT", AGENT, b"[1]", 400),
        ("PUT", AGENT, b"{", 400),
        ("PUT", AGENT, b"[" * 100000 + b"]" * 100000, 400),
        ("PUT", AGENT, b'{"a":"\xff"}', 400),
        ("DELETE", AGENT, None, 405),
        ("DELETE", "/redfish/v1/Providers/1/", None, 404),
    ]:
        assert host.call_http(method, path, body)[0] == status, (method, path, body)

    assert host.call_http("DELETE", "/redfish/v1/Providers/2")[0] == 200
    assert host.call_http("GET", AGENT + "settings")[0] == 404   # the namespace went with it
    assert host.call_http("GET", PROVIDERS)[2]["Members"] == []

    store = "/redfish/v1/schemastore/en/Tamsel.v4_2_0.json/"
    gzipped = ("Content-Encoding", "gzip")
    assert host.call_http("PUT", store, gzip.compress(b'{"S": 1}'), extra=[gzipped])[0] == 200
    assert host.call_http("GET", store)[2] == {"S": 1}
    assert host.call_http("PUT", store, b"not gzip", extra=[gzipped])[0] == 400


def test_legacy_flavour(sim):
    sim.ok(op="set", key="legacy", value=True)
    host = Host(sim)
    def call(method, path, body=None):
        text = http(method, path, host.session, body).replace(b"OData-Version: 4.0\r\n", b"")
        text = text.replace(b"X-VARQ-JEX-PROVIDER-ID: TAMSEL-PROVIDER", b"X-VARQ-JEX-PROVIDER-ID: ULVAANTAMSEL-PROVIDER")
        return parse_http(host.redfish(text))

    assert call("POST", "/rest/v1/Providers", {"Name": "Tamsel"})[0] == 201
    _, _, providers = call("GET", "/rest/v1/Providers")
    assert providers["links"]["Member"] == [{"href": "/rest/v1/Providers/2"}]
    _, _, provider = call("GET", "/rest/v1/Providers/2")
    assert provider["Resources"] == [{"href": "/rest/v1/systems/1/ulvaantamsel", "Type": "UlvaanTamsel"}]
    assert call("PUT", "/rest/v1/systems/1/ulvaantamsel/settings", {"A": 1})[0] == 200
    assert call("GET", "/rest/v1/systems/1/ulvaantamsel/settings")[2] == {"A": 1}
    assert call("GET", AGENT + "settings")[0] == 404              # not in the Redfish flavour
    _, _, manager = call("GET", "/rest/v1/Managers/1")
    assert manager["VirtualMedia"] == {"@odata.id": "/rest/v1/Managers/1/VirtualMedia"}
    # Requests of the Redfish flavour's client are refused on a legacy controller.
    assert host.call_http("GET", "/rest/v1/Managers")[0] == 400


def test_tunnel_requests_with_another_header_set_are_refused(sim):
    host = Host(sim)
    good = http("GET", "/redfish/v1/", host.session)
    login = http("POST", SESSIONS, body=b'{"UserName":"","Password":""}')
    put = http("PUT", "/redfish/v1/schemastore/en/x/", host.session, gzip.compress(b"{}"))
    for text, reason in [
        (good.replace(b"GET /redfish/v1/", b"GET null"), "bad request line"),
        (good.replace(b"Accept: */*", b"Accept: text/html"), "accept must be"),
        (good.replace(b"User-Agent: libtalrix/2.1.0.0 (VMware)\r\n", b""), "user-agent must be"),
        (good.replace(b"Host:", b"X-Other: 1\r\nHost:"), "x-other is not one"),
        (good.replace(b"Accept: */*", b"Accept: */*\r\naccept: */*"), "more than once"),
        (good.replace(b"OData-Version: 4.0\r\n", b""), "OData-Version must be 4.0"),
        (good.replace(b"Host:", b"X-VARQ-JEX-PROVIDER-ID: TAMSEL-PROVIDER\r\nHost:"), "must be absent on GET"),
        (http("PATCH", AGENT, host.session, {}).replace(b"TAMSEL-PROVIDER", b"OTHER"), "must be TAMSEL-PROVIDER"),
        (http("DELETE", PROVIDERS + "2/", host.session).replace(b"X-VARQ-JEX-PROVIDER-ID: TAMSEL-PROVIDER\r\n", b""),
         "must be TAMSEL-PROVIDER on DELETE"),
        (login.replace(b"Host:", b"X-VARQ-JEX-PROVIDER-ID: TAMSEL-PROVIDER\r\nHost:"), "absent on POST"),
        (login.replace(b"Host:", b"X-Auth-Token: " + host.session.encode() + b"\r\nHost:"), "no X-Auth-Token"),
        (http("GET", AGENT, host.session, {}), "a GET carries no body"),
        (http("PUT", AGENT, host.session, {}).replace(b"application/json", b"text/plain"), "Content-Type"),
        (put.replace(b"Content-Type", b"Content-Encoding: br\r\nContent-Type"), "Content-Encoding gzip"),
        (http("PATCH", AGENT, host.session, {}).replace(b"Content-Type", b"Content-Encoding: gzip\r\nContent-Type"),
         "Content-Encoding gzip"),
        (http("POST", SESSIONS, body=b'{"UserName":"", "Password":""}'), "login body"),
        (http("POST", SESSIONS, body=b'{"Password":"","UserName":""}'), "login body"),
        (http("POST", SESSIONS, body=b'{"UserName":"","Password":1}'), "login body"),
        (http("POST", SESSIONS, body=b'{"UserName":"\x01","Password":""}'), "login body"),
    ]:
        status, _, error = parse_http(host.redfish(text))
        assert status == (415 if "Content-" in reason else 400), reason
        assert reason in redfish_log(sim)[-1]["reason"], redfish_log(sim)[-1]
        assert error["error"]["@Message.ExtendedInfo"][0]["MessageId"].startswith("Base.")
    gzipped = put.replace(b"Content-Type", b"Content-Encoding: gzip\r\nContent-Type")
    assert parse_http(host.redfish(gzipped))[0] == 200
    assert parse_http(host.redfish(http("POST", SESSIONS, body=b'{"UserName":"","Password":"\\ud800"}')))[0] == 401
    escaped = b'{"UserName":"a\\"b\\\\c\\n","Password":"\\u0041"}'
    sim.ok(op="set", key="users", value={'a"b\\c\n': {"password": "A"}})
    assert parse_http(host.redfish(http("POST", SESSIONS, body=escaped)))[0] == 201


def test_redfish_faults(sim):
    sim.ok(op="set", key="redfish", value={"/redfish/v1/Thing/": {"Id": "t"}})
    host = Host(sim)
    for fault, method, path, expected in [
        ({"path": "/redfish/v1/thing", "status": 500, "count": 2}, "GET", "/redfish/v1/Thing/", [500, 500, 200]),
        ({"method": "put", "status": 500, "message": "nope"}, "GET", "/redfish/v1/Thing/", [200]),
        ({"status": 204}, "GET", "/redfish/v1/Thing/", [204, 200]),
        ({"path": "/redfish/v1/Thing/", "status": 400, "body": {"error": {"x": 1}}, "count": 0},
         "GET", "/redfish/v1/THING", [400, 400, 400]),
    ]:
        sim.ok(op="clear_faults")
        sim.ok(op="fault", name="redfish", **fault)
        assert [host.call_http(method, path)[0] for _ in expected] == expected, fault
    assert host.call_http("GET", "/redfish/v1/Thing/")[2] == {"error": {"x": 1}}
    sim.ok(op="clear_faults")
    sim.ok(op="fault", name="redfish", path="/redfish/v1/Thing/", status=308)
    answer = host.redfish(http("GET", "/redfish/v1/Thing/", host.session))
    assert b"\r\nLocation: https://127.0.0.1/redfish/v1/Thing/\r\n" in answer
    sim.ok(op="fault", name="redfish", path="/redfish/v1/Thing/", status=308)
    answer = host.redfish(http("GET", "/redfish/v1/Thing/?$expand=.", host.session))
    assert b"\r\nLocation: https://127.0.0.1/redfish/v1/Thing/?$expand=.\r\n" in answer
    sim.ok(op="fault", name="redfish", path="/redfish/v1/Thing/", status=200, body="no brace", etag="17")
    answer = host.redfish(http("GET", "/redfish/v1/Thing/", host.session))
    assert b'\r\nETag: W/"17"\r\n' in answer and answer.endswith(b"\r\n\r\nno brace")
    sim.ok(op="fault", name="redfish", path=SESSIONS, method="POST", status=201, body={})
    _, headers, _ = parse_http(host.redfish(http("POST", SESSIONS, body=b'{"UserName":"","Password":""}')))
    assert "X-Auth-Token" not in headers                          # a login answer without a token
    for bad in ({"status": 99}, {"delay": 61}, {"path": "x", "status": 500}, {}, {"code": 1, "status": 500}):
        assert not sim.control(op="fault", name="redfish", **bad)["ok"], bad

    # A held answer does not hold the other connections.
    other = Host(sim, 1)
    sim.ok(op="fault", name="redfish", path="/redfish/v1/Thing/", delay=1.5)
    started = time.monotonic()
    host.send(host.seal(tunnel_packet(host, http("GET", "/redfish/v1/Thing/", host.session))))
    assert other.call_http("GET", "/redfish/v1/Thing/")[0] == 200
    assert time.monotonic() - started < 1.0
    answer = host.unseal(host.recv(timeout=5))
    assert time.monotonic() - started >= 1.4 and b"HTTP/1.1 200" in answer
    delayed = [e for e in redfish_log(sim) if e.get("delay")]
    assert len(delayed) == 1 and delayed[0]["delay"] == 1.5 and delayed[0]["time"] <= time.time()


def test_a_dropped_request_closes_its_connection_unanswered(sim):
    queue = "/redfish/v1/UpdateService/UpdateTaskQueue/"
    expanded = queue + "?$expand=."

    def dropped(client):
        client.send(client.seal(tunnel_packet(client, http("GET", expanded, client.session))))
        return client.recv() == b""                               # closed, no answer

    sim.ok(op="fault", name="redfish_drop", path=expanded, method="get", count=0)
    host = Host(sim)
    # Only the query the fault names is dropped; the other reads of the path are served.
    assert host.call_http("GET", queue)[0] == 200
    assert host.call_http("GET", queue.lower() + "?$top=1")[0] == 200
    assert dropped(host)
    assert redfish_log(sim)[-1]["path"] == expanded and redfish_log(sim)[-1]["status"] is None
    assert dropped(Host(sim, 1))                                  # armed until cleared
    for bad in ({"status": 500}, {"path": "x"}, {"delay": 1}):
        assert not sim.control(op="fault", name="redfish_drop", **bad)["ok"], bad
    sim.ok(op="clear_faults")
    assert Host(sim, 2).call_http("GET", expanded)[0] == 200


def tunnel_packet(host, text):
    """The plaintext tunnel request of an inline Redfish text, as SecuredClient.redfish builds it."""
    return packet(next(SEQUENCES), BLOB, body_of(4016, {8: b"\x07", 16: blob_name("volatile", "R" * 31),
                                                        64: struct.pack("<I", len(text)), 68: text}))


def test_manager_and_update_service(sim):
    task = {"Name": "fw", "State": "Pending", "Command": "ApplyUpdate", "Component":
            "/redfish/v1/UpdateService/ComponentRepository/C1/", "UpdatableBy": ["RuntimeAgent"]}
    # T1 was taken by the host: it may now write the item's end.
    sim.ok(op="set", key="update_tasks", value={"T1": dict(task, State="InProgress"), "T2": dict(task, Name="two")})
    sim.ok(op="set", key="components", value={"C1": {"Filename": "fw.bin", "Version": "1.0"}})
    sim.ok(op="set", key="external_managers", value=["Norvale Pelorn 8.1", "Tavrik"])
    sim.ok(op="set", key="certificate_authentication", value={"CertificateLoginEnabled": True})
    sim.ok(op="set", key="server_settings", value={"firmwaredriverbaselinesettings": {"InstallType": "x"}})
    host = Host(sim)

    _, _, root = host.call_http("GET", "/redfish/v1/")
    assert root["Oem"]["Norvale"]["Manager"] == [{"ExternalManager": "Norvale Pelorn 8.1"},
                                                 {"ExternalManager": "Tavrik"}]
    assert host.call_http("GET", "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/")[2] == {
        "@odata.id": "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/",
        "CertificateLoginEnabled": True}
    live = host.call_http("GET", "/redfish/v1/Managers/1/DateTime/")[2]["DateTime"]
    assert abs(time.mktime(time.strptime(live, "%Y-%m-%dT%H:%M:%SZ")) - time.mktime(time.gmtime())) < 5
    sim.ok(op="set", key="clock", value="03/01/2025 08:05")
    assert host.call_http("GET", "/redfish/v1/Managers/1/DateTime")[2]["DateTime"] == "03/01/2025 08:05"

    _, _, queue = host.call_http("GET", "/redfish/v1/updateService/updatetaskqueue/")
    assert queue["Members@odata.count"] == 2 and queue["Members"][1] == {
        "@odata.id": "/redfish/v1/UpdateService/UpdateTaskQueue/T2/"}
    change = {"State": "Complete", "ResultLog": "!Tamsel!", "Result": {"MessageId": "Success"}}
    for body, status in [({"State": "Done"}, 400), ({"Name": "x"}, 400), (change, 200)]:
        assert host.call_http("PATCH", "/redfish/v1/UpdateService/UpdateTaskQueue/t1/", body)[0] == status
    _, _, queue = host.call_http("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.")
    assert queue["Members"][0] == dict(task, Id="T1", **change, **{
        "@odata.id": "/redfish/v1/UpdateService/UpdateTaskQueue/T1/"})
    assert sim.control(op="resource", path="/redfish/v1/UpdateService/UpdateTaskQueue/T1")["resource"]["State"] \
        == "Complete"
    _, _, repository = host.call_http("GET", "/redfish/v1/UpdateService/ComponentRepository/?$expand=.")
    assert repository["Members@odata.count"] == 1 and repository["Members"][0]["Filename"] == "fw.bin"

    # The management product's provider and pages.
    pages = "/redfish/v1/systems/1/ulvaanserversettings/"
    _, _, provider = host.call_http("GET", "/redfish/v1/Providers/1/")
    assert provider["Resources"] == [{"href": pages, "Type": "UlvaanServerSettings"}]
    assert host.call_http("GET", pages + "tasksettings/") [:3:2] == (200, {})
    host.call_http("PATCH", pages + "firmwaredriverbaselinesettings/", {"InstallState": {"State": "Pending"}})
    assert host.call_http("GET", pages + "FirmwareDriverBaselineSettings")[2] == {
        "InstallType": "x", "InstallState": {"State": "Pending"}}
    assert host.call_http("PUT", pages + "tasksettings/", {})[0] == 405
    assert host.call_http("PUT", pages + "firmwaredriverbaselinesettings/", {"InstallType": "y"})[0] == 200
    assert host.call_http("GET", pages + "firmwaredriverbaselinesettings/")[2] == {"InstallType": "y"}
    for key, value in [("clock", 5), ("update_tasks", {"a/b": {}}), ("server_settings", {"other": {}}),
                       ("certificate_authentication", {"CertificateLoginEnabled": 1})]:
        assert not sim.control(op="set", key=key, value=value)["ok"], key


def test_virtual_media_changes_the_host(sim, tmp_path):
    image = tmp_path / "root" / "tmp" / "b.iso"
    image.parent.mkdir(parents=True)
    image.write_bytes(b"iso")
    info = tmp_path / "root" / "proc" / "sys" / "dev" / "cdrom" / "info"
    block = tmp_path / "root" / "sys" / "block"
    host = Host(sim)
    media = "/redfish/v1/Managers/1/VirtualMedia/"
    _, _, devices = host.call_http("GET", media + "?$expand=.")
    assert [d["MediaTypes"] for d in devices["Members"]] == [["Floppy", "USBStick"], ["CD", "DVD"]]

    insert = {"Image": "http://h/tmp/b.iso", "Oem": {"Norvale": {"BootOnNextServerReset": False}}}
    for device, body, message in [
        ("2", {"Image": "http://h/tmp/none.iso"}, "cannot be read"),
        ("1", insert, "takes no Oem"),
        ("2", {"Image": "/tmp/b.iso", "Oem": {"Norvale": {"BootOnNextServerReset": "no"}}}, "Oem takes only"),
        ("2", {"Inserted": True}, "no image"),
        ("2", {"Image": 5}, "Image is"),
    ]:
        status, _, error = host.call_http("PATCH", media + device + "/", body)
        assert status == 400 and message in error["error"]["message"], body
    assert not info.exists() or "sr" not in info.read_text()

    sim.ok(op="fault", name="virtual_media_busy")
    status, _, error = host.call_http("PATCH", media + "2/", insert)
    assert status == 400 and error["error"]["message"] == "Maximum number of connections are already established"
    assert not block.exists()

    status, _, device = host.call_http("PATCH", media + "2/", insert)
    assert status == 200 and (device["Inserted"], device["Image"]) == (True, "http://h/tmp/b.iso")
    assert "drive name:\t\tsr0" in info.read_text().splitlines()
    assert [(block / "sr0" / "device" / f).read_text() for f in ("vendor", "model")] == [
        "Norvale\n", "Virtual DVD-ROM\n"]
    assert host.call_http("PATCH", media + "1/", {"Image": "file:///tmp/b.iso"})[2]["Inserted"] is True
    assert sorted(os.listdir(block)) == ["sr0"]                   # only the DVD device reaches the host

    status, _, device = host.call_http("PATCH", media + "2/", {"Image": None})
    assert status == 200 and (device["Inserted"], device["Image"]) == (False, None)
    assert "drive name:" in info.read_text().splitlines() and not (block / "sr0").exists()
    host.call_http("PATCH", media + "2/", insert)
    sim.ok(op="reset")                                            # a reset ejects everything
    assert not (block / "sr0").exists()


def test_an_inserted_image_is_a_drive_inside_the_host(host, controller):
    host.write("/tmp/b.iso", b"iso")
    inside = Host(types.SimpleNamespace(root=host.root, state=host.path("/run/simhost")))
    media = "/redfish/v1/Managers/1/VirtualMedia/2/"
    insert = {"Image": "http://127.0.0.1/tmp/b.iso", "Oem": {"Norvale": {"BootOnNextServerReset": False}}}
    assert inside.call_http("PATCH", media, insert)[0] == 200
    seen = host.run("sed -n 's/^drive name:[[:space:]]*//p' /proc/sys/dev/cdrom/info;"
                    " cat /sys/block/sr0/device/vendor /sys/block/sr0/device/model")
    assert seen.stdout.splitlines() == ["sr0", "Norvale", "Virtual DVD-ROM"]
    assert controller.control(op="resource", path=media)["resource"]["Inserted"] is True
    inside.call_http("PATCH", media, {"Image": None})
    assert not host.exists("/sys/block/sr0") and host.run("grep -c sr /proc/sys/dev/cdrom/info").stdout == "0\n"
