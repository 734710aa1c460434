"""The agent's first contact with the controller through the built `tamsel`: guidance when the
controller cannot be used, the provider registration on the wire, and answers of the wrong shape."""

import json

import pytest

TAMSEL = "/opt/tamsel/bin/tamsel"
LOG = "/opt/tamsel/tmp/tamsel_1.log"
VITAL = "/opt/tamsel/vital/"
RECOVERY_FILE = "/opt/tamsel/data/TamselRegisterSequence.json"
PID_FILE = "/var/run/vmware/daemon-tamsel-tamsel.pid"

AGENT = "/redfish/v1/systems/1/ulvaantamsel/"
PAGES = [AGENT, AGENT + "settings/", AGENT + "systeminventory/", AGENT + "tasksettings/"]
PROVIDERS = "/redfish/v1/Providers/"
SESSIONS = "/redfish/v1/SessionService/Sessions/"
PROVIDER_HEADER = "X-VARQ-JEX-PROVIDER-ID"

CLOSING = "The configuration changes for the command will be saved once the details are provided"
NO_DRIVER = ("Ostrel Channel Interface Driver is not installed; Tamsel cannot function with out Ostrel Channel "
             "Interface Driver")
OLD_FIRMWARE = "Current Ostrel version is less than v2.30. Upgrade Ostrel firmware to v2.30 or higher"
HIGHER_SECURITY = "Ostrel is in a higher security mode. Tamsel needs credentials to communicate with Ostrel."
NO_COMMUNICATION = "Communication to Ostrel failed. If Ostrel is configured in any of the higher security modes"

# libfaketime shortens the adapter's 2 s pauses and the channel's 1 s closes.
SPEED = 10


def first_contact(host, *arguments, env=None):
    """Runs the command whose start brings the agent's store in step with the controller: on a
    fresh host that is the provider registration. The status report that follows ends 0 whatever
    the controller answered, and 1 when it was not reached; the guidance says what went wrong."""
    return host.run([TAMSEL, "-status"] + list(arguments), env=env, speed=SPEED, timeout=300)


def header(entry, name):
    values = [value for key, value in entry["headers"] if key.lower() == name.lower()]
    return values[0] if values else None


def calls(host, method=None, path=None):
    """Requests of the Redfish log as (method, path) pairs, filtered by either."""
    return [(e["method"], e["path"]) for e in host.redfish_log()
            if (method is None or e["method"] == method) and (path is None or e["path"].lower() == path.lower())]


def fault(controller, **spec):
    controller.control(op="fault", name="redfish", **spec)


def serve_page(host, controller, page, defaults, etag, **changes):
    """Has the controller answer every read of an agent page with its default content changed."""
    record = json.loads(host.read("/opt/tamsel/data/" + defaults))
    record.update(changes)
    fault(controller, path=page, method="GET", status=200, body=record, etag=etag, count=0)


def keep_service_stopped(host, controller):
    # A service that never ran leaves its automatic mode to be reset by a SET, which this build lacks.
    serve_page(host, controller, AGENT, "Tamsel_Zyl10.json", "31", ServiceState="Stopped")


def store(host, name):
    return json.loads(host.read(VITAL + name + ".json"))


def assert_guidance_once(result, text):
    assert result.stdout.count(text) == 1, result.stdout
    assert result.stdout.count(CLOSING) == 1
    assert result.stdout.index(text) < result.stdout.index(CLOSING)


# -- the controller cannot be used ----------------------------------------------------------------------

def test_without_the_driver_the_guidance_comes_once_and_no_attempt_is_repeated(host):
    host.describe(vibs={})
    result = first_contact(host)
    assert result.returncode == 1
    assert_guidance_once(result, NO_DRIVER)
    log = host.read(LOG)
    assert "Driver is not installed" in log
    # A missing driver (124) ends an operation's attempts at once.
    assert "REST call failed" not in log


@pytest.mark.parametrize("firmware, guidance", [("2.29", OLD_FIRMWARE), ("2.30", None)])
def test_old_firmware_guidance(host, controller, firmware, guidance):
    controller.control(op="set", key="generation", value=4)
    controller.control(op="set", key="firmware", value=firmware)
    fault(controller, path=PROVIDERS, status=500, count=0)
    result = first_contact(host)
    assert result.returncode == 0
    if guidance:
        assert_guidance_once(result, guidance)
    else:
        assert "Current Ostrel version" not in result.stdout and CLOSING in result.stdout


def test_higher_security_without_credentials(host, controller):
    controller.control(op="set", key="security_state", value=4)
    # A pid file without the service: in mode ondemand the first contact starts none.
    host.write("/opt/tamsel/vital/CTamselData.json", '{"Mode":"ondemand"}', mode=0o600)
    host.write(PID_FILE, "1\n")
    result = first_contact(host)
    assert result.returncode == 1
    assert_guidance_once(result, HIGHER_SECURITY)
    # Each request is answered 401, logged in again and sent once more; 401 ends the attempts at once.
    log = host.redfish_log()
    assert log and all(e["status"] == 401 for e in log)
    pairs = [(e["method"], e["path"]) for e in log]
    assert pairs[::2] == pairs[1::2]
    assert "REST call failed" not in host.read(LOG)


def test_a_wrong_password_is_tried_once_more_per_request_and_never_written(host, controller):
    controller.control(op="set", key="security_state", value=4)
    controller.control(op="set", key="users", value={"admin": {"password": "secret"}})
    # A pid file without the service: in mode ondemand the first contact starts none.
    host.write("/opt/tamsel/vital/CTamselData.json", '{"Mode":"ondemand"}', mode=0o600)
    host.write(PID_FILE, "1\n")
    result = first_contact(host, "OSTRELUSERNAME=admin", "OSTRELPASSWORD=wrong-one")
    assert result.returncode == 1
    # The refused login leaves the channel without a state to tell.
    assert_guidance_once(result, NO_COMMUNICATION)
    assert not host.redfish_log()                  # no login succeeded, so nothing went through
    records = host.read(LOG).splitlines()
    # Every call, a write's read-back included.
    requests = [r for r in records if "In executeRedfishCall()" in r]
    # An access denial (125) ends the attempts: one new login per request, no pause, no repeat.
    assert requests and len([r for r in records if r.endswith(":: Unable to login to Ostrel")]) == len(requests)
    assert not [r for r in records if "REST call failed" in r]
    found = host.run(["grep", "-r", "wrong-one", "/opt/tamsel/tmp", "/opt/tamsel/vital", "/run/simhost/syslog.log"])
    assert found.returncode == 1, found.stdout


# -- the registration on the wire -----------------------------------------------------------------------

def test_first_registration_sends_its_requests_in_order(host, controller):
    first_contact(host)
    log = host.redfish_log()
    login = log[0]
    assert (login["method"], login["path"]) == ("POST", SESSIONS)
    # The password is masked in the log; its length shows both texts are empty.
    assert login["body"].startswith('{"UserName":"",') and header(login, "Content-Length") == "29"
    start = [(e["method"], e["path"]) for e in log].index(("POST", PROVIDERS))
    post, read = log[start:start + 2]
    assert (read["method"], read["path"]) == ("GET", PROVIDERS)
    assert (header(post, PROVIDER_HEADER), header(post, "OData-Version")) == ("TAMSEL-PROVIDER", "4.0")

    # The task settings are read first: the manager's are kept, an empty page gets the defaults.
    pages = log[start + 2:start + 11]
    assert [(e["method"], e["path"]) for e in pages] == [(m, p) for p in PAGES[:3] for m in ("PUT", "GET")] + [
        (m, PAGES[3]) for m in ("GET", "PUT", "GET")]
    assert json.loads(pages[0]["body"])["ServiceVersion"] == "4.2.0."

    uploads = log[start + 11:start + 21]
    assert all(e["method"] == "PUT" and header(e, "Content-Encoding") == "gzip" for e in uploads)
    paths = [e["path"].lower() for e in uploads]
    assert ["/registries/en/" in paths[0], "/registries/jp/" in paths[1]] == [True, True]
    schemas = paths[2:]
    assert [p.split("/schemastore/")[1].split("/")[0] for p in schemas] == ["jp", "en"] * 4
    assert all(schemas[i].replace("/jp/", "/en/") == schemas[i + 1] for i in range(0, 8, 2))
    assert len(set(schemas)) == 8

    statuses = [e["status"] for e in log[start:start + 21]]
    # The new provider's task settings page is empty (204) until its defaults are written.
    assert statuses[8] == 204 and all(status in (200, 201) for status in statuses[:8] + statuses[9:])
    assert not [e["path"] for e in log if e["method"] == "GET" and header(e, PROVIDER_HEADER) is not None]
    assert all(header(e, "OData-Version") == "4.0" for e in log)
    for name in ("CTamselData", "CTamselSettingsData", "CSystemInventory"):
        assert store(host, name)
    assert not host.exists(RECOVERY_FILE)


def test_the_store_mirrors_the_etag_of_the_settings_page(host, controller):
    serve_page(host, controller, PAGES[1], "TamselSettings_Zyl10.json", "17")
    first_contact(host)
    stored = store(host, "CTamselSettingsData")
    assert (stored["etag"], stored["isWriteSynced"]) == ("17", True)


# -- a registration that fails --------------------------------------------------------------------------

@pytest.mark.parametrize("registries_fail", [False, True])
def test_a_page_failure_keeps_the_provider_and_leaves_the_recovery_file(host, controller, registries_fail):
    fault(controller, path=AGENT, method="PUT", status=500, count=0)
    if registries_fail:
        fault(controller, path="/redfish/v1/registrystore/registries/en/tamselreg.v4_2_0.tamselreg/", method="PUT",
              status=500, count=0)
    first_contact(host)
    # Deleting the provider would take the manager's pages with it.
    assert [call for call in calls(host, "DELETE") if call[1].startswith(PROVIDERS)] == []
    assert calls(host, "POST", PROVIDERS) == [("POST", PROVIDERS)]
    log = host.read(LOG)
    assert "/opt/tamsel/bin/../data/TamselRegisterSequence.json is created" in log
    if registries_fail:
        assert json.loads(host.read(RECOVERY_FILE)) == {"RegisterSequence": 5}
    else:
        assert not host.exists(RECOVERY_FILE)
        assert "Tamsel Message Catalog or schema registration is success during recovery attempt" in log


# -- answers of the wrong shape -------------------------------------------------------------------------

AGENT_PROVIDER = PROVIDERS + "2/"
# Members without a link are skipped, whatever stands in its place.
JUNK_MEMBERS = [{}, {"@odata.id": ""}, {"@odata.id": None}, {"@odata.id": 7}, {"@odata.id": [AGENT_PROVIDER]},
                {"@odata.id": {"x": 1}}, {"@odata.id": "Providers/2/"}]


@pytest.mark.parametrize("collection, provider, deleted", [
    ({"Members": JUNK_MEMBERS + [{"@odata.id": AGENT_PROVIDER}]}, None, True),
    ({"Members": {"@odata.id": AGENT_PROVIDER}}, None, False),
    ({"Members": "Providers/2"}, None, False),
    ({"Members": [{"@odata.id": AGENT_PROVIDER}]},
     {"Resources": [{"href": 5}, "text", {"href": AGENT, "Type": 3}, {"href": AGENT, "Type": "UlvaanTamsel"}]},
     False),
    ({"Members": [{"@odata.id": AGENT_PROVIDER}]}, {"Resources": {"href": AGENT, "Type": "UlvaanTamsel"}}, False),
], ids=["junk-members", "members-object", "members-text", "first-agent-resource-untyped", "resources-object"])
def test_a_provider_list_of_the_wrong_shape_is_walked_safely(host, controller, collection, provider, deleted):
    assert first_contact(host).returncode == 0
    served = {PROVIDERS: collection}
    if provider is not None:
        served[AGENT_PROVIDER] = provider
    controller.control(op="set", key="redfish", value=served)
    # DEREGISTER walks the list for the agent's provider.
    result = host.run([TAMSEL, "-deregister"], speed=SPEED, timeout=300)
    assert "Successfully removed Tamsel Jex Provider" in result.stdout, result.stdout
    deletes = [path for _, path in calls(host, "DELETE") if path.startswith(PROVIDERS)]
    assert set(deletes) == ({AGENT_PROVIDER} if deleted else set())


def report_line(result, label):
    """A row of the status report; None when the report leaves it out."""
    lines = [line for line in result.stdout.splitlines() if line.startswith(label + ".")]
    assert len(lines) <= 1, result.stdout
    return lines[0].split(": ", 1)[1].strip() if lines else None


def test_a_manager_list_of_the_wrong_shape_names_no_manager(host, controller):
    tavrik = {"ExternalManager": "Tavrik Cloud"}
    junk = [{"ExternalManager": 5}, {"ExternalManager": ["Tavrik"]}, {"ExternalManager": None}, {}, {"Other": "Tavrik"}]
    cases = [
        ({"Manager": junk + [tavrik]}, True),
        ({"Manager": junk}, False),
        ({"Manager": ["Tavrik", "Norvale Pelorn"]}, False),
        ({"Manager": "Tavrik"}, False),
        ({"Manager": None}, False),
        ({"Managers": [tavrik]}, False),
    ]
    keep_service_stopped(host, controller)
    for norvale, managed in cases:
        controller.control(op="set", key="redfish", value={"/redfish/v1/": {"Oem": {"Norvale": norvale}}})
        result = host.run([TAMSEL, "-status"], speed=SPEED)
        assert result.returncode == 0, (norvale, result.stdout + result.stderr)
        assert (report_line(result, "System Update Manager") == "Tavrik") == managed, norvale
    controller.control(op="set", key="redfish", value={"/redfish/v1/": {"Oem": "Norvale"}})
    assert report_line(host.run([TAMSEL, "-status"], speed=SPEED), "System Update Manager") != "Tavrik"


@pytest.mark.parametrize("clock, shown", [
    ("2026-12-26T16:00:00Z", "2026-12-26T16:00:00Z"),
    ("26/12/2026 16:00", None),
    ("2026-12-26T25:61:00Z", None),
])
def test_a_clock_in_a_wrong_format_is_no_time(host, controller, clock, shown):
    schedule = {"DateTime": "2026-12-26T18:00:00Z", "ScheduleStatus": "Waiting", "ScheduleType": "Once",
                "ScheduleOptions": "", "Recurrence": 0}
    serve_page(host, controller, PAGES[1], "TamselSettings_Zyl10.json", "30", Schedule=schedule)
    keep_service_stopped(host, controller)
    first_contact(host)
    before = {name: store(host, name) for name in ("CTamselData", "CTamselSettingsData")}
    controller.control(op="set", key="clock", value=clock)
    result = host.run([TAMSEL, "-status"], speed=SPEED)
    assert result.returncode == 0
    assert report_line(result, "Current Ostrel Time in UTC") == shown
    if shown:
        assert report_line(result, "Scheduled Status") == "Waiting (120 minutes remaining until deployment)"
    else:
        assert host.read(LOG).count("The Ostrel time %s is not an ISO 8601 date and time" % clock) == 3
    assert {name: store(host, name) for name in before} == before


def test_a_hostile_repository_file_name_is_only_shown(host, controller):
    name = "../../../../opt/tamsel/vital/evil.zip\n[ERROR] :: forged record"
    controller.control(op="set", key="repository", value={"evil.zip": {"text": "x"}})
    controller.control(op="set", key="components", value={"c1": {
        "Name": "Comp", "Filename": name, "Version": "1.0", "Activates": "Immediately", "UpdatableBy": ["RuntimeAgent"]}})
    controller.control(op="set", key="update_tasks", value={"t1": {
        "Name": "Comp", "Filename": name, "Command": "ApplyUpdate", "State": "Pending", "UpdatableBy": ["RuntimeAgent"],
        "Component": "/redfish/v1/UpdateService/ComponentRepository/c1/"}})
    keep_service_stopped(host, controller)
    result = first_contact(host)
    assert result.returncode == 0, result.stdout
    assert report_line(result, "ComponentFileName") == name.replace("\n", "\\n")   # shown escaped
    assert not [p for p in controller.requests() if p["cmd"] == 0x0129]      # nothing is downloaded
    assert host.run(["find", "/opt", "/tmp", "/var", "/usr/local/tamsel", "-name", "evil.zip*"]).stdout == ""
    log = host.run(["/bin/sh", "-c", "cat /opt/tamsel/tmp/*.log"]).stdout
    assert "\n[ERROR] :: forged" not in log
