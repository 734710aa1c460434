"""STAGE from a hostile medium on the offline road, whose boot medium is a directory tree that can
carry links: nothing outside the medium reaches the staging directory, tampered engine code is
refused, and a stage that could not copy what the deploy needs fails instead of reporting it
staged."""

import os

import pytest

from enginebundle import APPLICABLE, SCENARIO, one_component_runs
from hostilemedium import (SECRET_RECORD, STAGING, component_link, conf_link, engine_folder_link,
                           install_set, lay_out_offline_medium, needs_install, offline_env, tamper,
                           whole_set_conf_link)
from test_service import SETTINGS_PAGE, TAMSEL
from test_verify import SPEED


@pytest.fixture
def offline_host(host, controller):
    lay_out_offline_medium(host, controller)
    host.write(SCENARIO, one_component_runs())
    return host


def stage(host):
    result = host.run([TAMSEL, "-stage"], speed=SPEED, env=offline_env())
    return result.returncode, result.stdout


def staged_names(host):
    return {name for _, dirs, files in os.walk(host.path(STAGING)) for name in dirs + files}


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
    prepare(host, controller)
    status, out = stage(host)
    code, line, state = outcome
    assert status == code and line in out.splitlines(), out
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == state
    assert SECRET_RECORD not in staged_names(host)
    assert not any(name.endswith("_conf") for name in staged_names(host))
    if code:
        assert "dramlo_bin_x64" not in staged_names(host)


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
    settings = controller.page(SETTINGS_PAGE)
    assert (settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]) == ("StageFailed", "FileCopyError")
