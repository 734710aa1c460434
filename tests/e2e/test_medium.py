"""STAGE from a hostile medium on the offline road, whose boot medium is a directory tree that can
carry links: nothing outside the medium reaches the staging directory, tampered engine code is
refused, and a stage that could not copy what the deploy needs fails instead of reporting it
staged."""

import os
import pathlib
import shutil

import pytest

from enginebundle import APPLICABLE, BASELINE_URI, NEWER, SCENARIO, engine_env, hide_queue_items, lay_out_bundle, \
    one_component_runs, scenario
from test_service import SETTINGS_PAGE, TAMSEL, page
from test_stage import PRIVATE_KEYS
from test_verify import SPEED, on_demand

MEDIUM = "/mnt/boot"
PACKAGES = MEDIUM + "/packages"
STAGING = "/opt/tamsel/tmp/stagingdirectory"
# The agent's private store: what a link on the medium pointed the copy at.
STORE = "/opt/tamsel/data"
ELSEWHERE = "/opt/elsewhere"


@pytest.fixture
def offline_host(host, controller):
    on_demand(host)
    lay_out_bundle(pathlib.Path(host.path(MEDIUM)), NEWER, PRIVATE_KEYS)
    result = host.run([TAMSEL, "-set", "baselineuri=" + BASELINE_URI], speed=SPEED)
    assert result.returncode == 0, result.stdout
    hide_queue_items(controller.control)
    controller.control(op="patch", path=SETTINGS_PAGE, body={"OperationMode": "Offline"})
    host.write(STORE + "/secret-record", "private\n")
    return host


def stage(host):
    result = host.run([TAMSEL, "-stage"], speed=SPEED, env=dict(engine_env(), TARNEL="1"))
    return result.returncode, result.stdout


def link(host, path, target):
    """A link on the medium to an in-host path."""
    os.symlink(target, host.path(path))


def staged_names(host):
    return {name for _, dirs, files in os.walk(host.path(STAGING)) for name in dirs + files}


def direct_deploy(controller, names):
    controller.control(op="patch", path=SETTINGS_PAGE, body={
        "DirectDeploy": True, "InstallSet": [{"InstallComponent": name} for name in names]})


def conf_link(host, controller):
    link(host, PACKAGES + "/" + APPLICABLE + "_conf", STORE)


def whole_set_conf_link(host, controller):
    direct_deploy(controller, [APPLICABLE])
    link(host, PACKAGES + "/other_conf", STORE)


def engine_folder_link(host, controller):
    shutil.move(host.path(PACKAGES + "/x64"), host.path(ELSEWHERE))
    link(host, PACKAGES + "/x64", ELSEWHERE)


def tamper(name):
    def prepare(host, controller):
        with open(host.path(PACKAGES + "/" + name), "a") as f:
            f.write("tampered\n")
    return prepare


STAGED = (0, "Staged 1 components to [%s]" % STAGING, "Staged")
ENGINE_REFUSED = (1, "Signature verification of Dramlo files failed; Staging Failed", "StageFailed")


@pytest.mark.parametrize("prepare, outcome", [
    (conf_link, STAGED),
    (whole_set_conf_link, STAGED),
    (engine_folder_link, (1, "Dramlo could not be copied to staging directory; Staging Failed", "StageFailed")),
    (tamper("x64/rest/ostrelrest"), ENGINE_REFUSED),
    (tamper("x64/veskdriver/vesk.v00"), ENGINE_REFUSED),
], ids=["_conf link", "whole-set _conf link", "engine folder link", "tampered REST tool", "tampered driver file"])
def test_nothing_outside_the_medium_reaches_staging(offline_host, controller, prepare, outcome):
    host = offline_host
    host.write(SCENARIO, one_component_runs())
    prepare(host, controller)
    status, out = stage(host)
    code, line, state = outcome
    assert status == code and line in out.splitlines(), out
    assert page(controller, SETTINGS_PAGE)["RequestStatus"] == state
    assert "secret-record" not in staged_names(host)
    assert not any(name.endswith("_conf") for name in staged_names(host))
    if code:
        assert "dramlo_bin_x64" not in staged_names(host)


def needs_install(filename):
    def prepare(host, controller):
        host.write(SCENARIO, scenario(stage={"report": {"needs_install": [
            {"filename": filename, "name": "Listed", "version": "2.0", "installedversion": "1.0"}],
            "inventory": []}}))
    return prepare


def component_link(host, controller):
    shutil.move(host.path(PACKAGES + "/" + APPLICABLE), host.path(MEDIUM + "/elsewhere.KVEX"))
    link(host, PACKAGES + "/" + APPLICABLE, MEDIUM + "/elsewhere.KVEX")
    host.write(SCENARIO, one_component_runs())


def install_set(names):
    def prepare(host, controller):
        direct_deploy(controller, names)
    return prepare


@pytest.mark.parametrize("prepare", [
    needs_install("missing.KVEX"),
    component_link,
    needs_install("../" + APPLICABLE),
    install_set(["../" + APPLICABLE, "*.KVEX"]),
    install_set([]),
], ids=["missing file", "link", "refused name", "only refused names", "empty install set"])
def test_a_stage_that_could_not_copy_what_the_deploy_needs_fails(offline_host, controller, prepare):
    host = offline_host
    prepare(host, controller)
    status, out = stage(host)
    assert status == 1 and "Staged" not in out, out
    assert any(line.endswith("; Staging Failed") for line in out.splitlines()), out
    settings = page(controller, SETTINGS_PAGE)
    assert (settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]) == ("StageFailed", "FileCopyError")
