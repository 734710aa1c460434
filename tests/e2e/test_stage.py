"""STAGE on a simulated host: a bundle ISO made at test time goes into the controller's virtual
DVD, its engine and applicable components into the staging directory, and the medium comes out
again on every road. VERIFY then runs the staged engine once the host has rebooted."""

import json
import os
import time

import pytest

import simhost
from conftest import BUILD
from enginebundle import (APPLICABLE, BASELINE_URI, DATABASE, INAPPLICABLE, ISO, NEWER, OLDER, SCENARIO, engine_env,
                          hide_queue_items, lay_out_bundle, one_component_runs, scenario, write_iso)
from test_engine import sim_log
from test_service import ROOT_PAGE, SETTINGS_PAGE, TAMSEL
from test_verify import DETECTION_FAILED, NOT_REBOOTED, SPEED, on_demand

PRIVATE_KEYS = os.path.join(BUILD, "keystore", "private")
STAGING = "/opt/tamsel/tmp/stagingdirectory"
MOUNTS = "/run/simhost/mounts"
DVD = "/redfish/v1/Managers/1/VirtualMedia/2/"
INVENTORY_PAGE = "/redfish/v1/systems/1/ulvaantamsel/systeminventory/"


def engine_scenario(host, **runs):
    host.write(SCENARIO, scenario(**runs))


def tamsel(host, *words):
    """A command that may run the engine, with the engine's scenario."""
    result = host.run([TAMSEL] + list(words), speed=SPEED, env=engine_env())
    return result.returncode, result.stdout


def stage(host):
    return tamsel(host, "-stage")


def media_patches(host):
    """The images of the virtual DVD's patches the controller carried out."""
    return [json.loads(e["body"]).get("Image") for e in host.redfish_log()
            if e["method"] == "PATCH" and e["path"] == DVD and e["status"] == 200]


def assert_medium_out(host, controller):
    device = controller.page(DVD)
    assert (device["Inserted"], device["Image"]) == (False, None)
    assert not host.exists(MOUNTS) or host.read(MOUNTS) == ""
    assert "sr0" not in host.read("/proc/sys/dev/cdrom/info")


@pytest.fixture
def engine(request):
    """The bundle's engine build: the newer one unless a test asks for another."""
    return getattr(request, "param", NEWER)


def make_staging_host(host, controller, tree, engine=NEWER):
    """An on-demand agent whose baseline is the bundle ISO laid out in tree, on a controller whose queue
    cannot be read."""
    on_demand(host)
    lay_out_bundle(tree, engine, PRIVATE_KEYS)
    write_iso(host.path(ISO), tree)
    result = host.run([TAMSEL, "-set", "baselineuri=" + BASELINE_URI], speed=SPEED)
    assert result.returncode == 0, result.stdout
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "Pending"
    hide_queue_items(controller.control)
    return host


@pytest.fixture
def staging_host(host, controller, tmp_path, engine):
    return make_staging_host(host, controller, tmp_path, engine)


def stage_one_component(host, **runs):
    """Stages the applicable component; runs adds what the engine's other runs report."""
    host.write(SCENARIO, one_component_runs(**runs))
    return stage(host)


@pytest.mark.parametrize("engine", [NEWER, OLDER], indirect=True)
def test_stage_brings_in_the_engine_and_the_applicable_components(staging_host, controller, engine, tmp_path):
    host = staging_host
    status, out = stage_one_component(host)
    assert (status, out.splitlines()[-1]) == (0, "Staged 1 components to [%s]" % STAGING), out
    assert "Staging %s : Listed A" % APPLICABLE in out

    settings = controller.page(SETTINGS_PAGE)
    assert (settings["RequestStatus"], settings["MessageID"]) == ("Staged", "Success")
    assert settings["UriBaselineVersion"] == "26.12.00 A01"
    for name in (engine.program, "gatherlogs.sh") + engine.signature_files + (APPLICABLE,):
        assert host.exists(STAGING + "/" + name), name
    assert not host.exists(STAGING + "/" + INAPPLICABLE)
    # The engine takes the components from the medium; the older one after the bundle's database,
    # copied as it is, named them.
    runs = [run for run in sim_log(host) if run["run"] == "stage"]
    assert [run["keys"]["SOURCEPATH"].endswith("/packages") for run in runs] == [True]
    assert host.exists(STAGING + "/" + DATABASE) == engine.older
    if engine.older:
        assert host.read(STAGING + "/" + DATABASE, "rb") == (tmp_path / "packages" / DATABASE).read_bytes()
    inventory = controller.page(INVENTORY_PAGE)
    assert inventory["BundleVersion"] == "26.12.00 A01" and inventory["ComponentCount"] == 1
    assert [c["ComponentFileName"] for c in inventory["ComponentInventory"]] == [APPLICABLE]

    # Inserted, mounted from the new drive, dismounted and ejected.
    assert media_patches(host) == [BASELINE_URI, None]
    calls = [json.loads(line)["argv"] for line in host.read("/run/simhost/calls.jsonl").splitlines()]
    mount_point = next(argv[2] for argv in calls if argv[:2] == ["mount", "/dev/sr0"])
    assert ["umount", mount_point] in calls
    assert_medium_out(host, controller)
    assert controller.refusals() == []


def tamper_with_the_engine(host, controller, tree):
    with open(str(tree / "packages" / NEWER.program), "ab") as program:
        program.write(b"#")
    write_iso(host.path(ISO), tree)


def baseline_cleared(host, controller, tree):
    # The console took the baseline back after the request was made.
    controller.control(op="patch", path=SETTINGS_PAGE, body={"UriBaseline": "None"})


def busy_media(host, controller, tree):
    controller.control(op="patch", path=SETTINGS_PAGE, body={"StageRetryCount": 1, "StageRetryDelay": 30})
    controller.control(op="fault", name="virtual_media_busy", count=0)


@pytest.mark.parametrize("prepare, message_id, detail, lines, inserted", [
    (baseline_cleared, "InvalidBaselineUri", {"MessageID": "TAMSEL.4.2.0.InvalidBaselineUriDetail",
                                              "MessageArgs": ["None"]},
     ["Invalid baselineuri provided. Staging failed"], False),
    (busy_media, "VirtualMediaBusy", None,
     ["Ostrel Virtual Media is busy", "Mount attempt failed sleeping for 30 seconds before retry 1 out of total 1 "
      "retries.", "ISO Mounting failed; Staging Failed"], False),
    (tamper_with_the_engine, "DramloSecurityVerficationFailed", None,
     ["Signature verification of Dramlo files failed; Staging Failed", "Cleared Staging directory"], True),
])
def test_a_failed_stage_leaves_the_medium_ejected(staging_host, controller, tmp_path, prepare, message_id, detail,
                                                 lines, inserted):
    host = staging_host
    engine_scenario(host, stage={})
    prepare(host, controller, tmp_path)
    status, out = stage(host)
    assert status == 1 and all(line in out.splitlines() for line in lines), out
    settings = controller.page(SETTINGS_PAGE)
    assert (settings["RequestStatus"], settings["MessageID"]) == ("StageFailed", message_id)
    if detail:
        assert settings["AdditionalMessageIDs"][0] == detail
    assert media_patches(host) == ([BASELINE_URI, None] if inserted else [])
    assert_medium_out(host, controller)
    assert not host.exists(STAGING + "/" + NEWER.program)


BOOT_STAMP = "%Y%m%d%H%M%S"   # how the agent records a boot time


def boot_time(host):
    return simhost.read_description(host.root)["boot_time"]


def test_verify_activates_the_staged_components_once_the_host_has_rebooted(staging_host, controller):
    host = staging_host
    assert stage_one_component(host)[0] == 0
    # What the deploy leaves behind: the components installed, the boot it happened in.
    controller.control(op="patch", path=SETTINGS_PAGE, body={"RequestStatus": "InstalledPendingReboot"})
    last_boot = time.strftime(BOOT_STAMP, time.localtime(boot_time(host)))
    controller.control(op="patch", path=ROOT_PAGE, body={"Verify": "autoVerify", "LastBootUptime": last_boot})

    status, out = tamsel(host, "-verify")
    assert (status, out.splitlines()[-1]) == (1, NOT_REBOOTED), out
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "InstalledPendingReboot"
    assert controller.page(ROOT_PAGE)["Verify"] == "autoVerify"

    simhost.reboot(host.root)
    status, out = tamsel(host, "-verify")
    assert (status, out.splitlines()[-1]) == (0, "Verification successful"), out
    settings, root = controller.page(SETTINGS_PAGE), controller.page(ROOT_PAGE)
    assert (settings["RequestStatus"], settings["MessageID"]) == ("Activated", "Success")
    # The new boot is recorded; the agent counts it back from the uptime, in whole seconds. The uptime
    # is read in another process: the real time between its clock's reading and the agent's (up to a
    # quarter of a second on a loaded machine) counts SPEED times.
    assert root["Verify"] == "noVerify"
    assert abs(time.mktime(time.strptime(root["LastBootUptime"], BOOT_STAMP)) - boot_time(host)) <= 1 + SPEED / 4
    assert [run["run"] for run in sim_log(host) if run["run"] not in ("version", "gatherlogs")] == ["stage", "verify"]


NOTHING_STAGED = ("Activation failed: the Dramlo files or the staged components are missing from the staging "
                  "directory %s" % STAGING)


@pytest.mark.parametrize("staged, last_boot, status, line, state", [
    (True, -60, 0, "Verification successful", "Activated"),
    (True, "20991231000000", 1, DETECTION_FAILED, "InstalledPendingReboot"),
    (True, 0, 1, NOT_REBOOTED, "InstalledPendingReboot"),
    (False, -60, 1, NOTHING_STAGED, "ActivateFailed"),
], ids=["rebooted", "detection failed", "not rebooted", "nothing staged"])
def test_verify_says_what_it_verified(staging_host, controller, staged, last_boot, status, line, state):
    """last_boot: the boot recorded at deploy, as seconds from the host's own boot or as stored."""
    host = staging_host
    if staged:
        assert stage_one_component(host)[0] == 0
    controller.control(op="patch", path=SETTINGS_PAGE, body={"RequestStatus": "InstalledPendingReboot"})
    if isinstance(last_boot, int):
        last_boot = time.strftime(BOOT_STAMP, time.localtime(boot_time(host) + last_boot))
    controller.control(op="patch", path=ROOT_PAGE, body={"Verify": "autoVerify", "LastBootUptime": last_boot})

    result, out = tamsel(host, "-verify")
    assert result == status and line in out.splitlines(), out
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == state
