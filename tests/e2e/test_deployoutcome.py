"""A deploy succeeds only when the engine's report of this run says every staged component was
deployed and the engine's own exit does not say it failed."""

import copy

import pytest

from enginebundle import APPLICABLE, DEPLOYED, INAPPLICABLE
from test_deployfinish import MARKER
from test_engine import sim_log
from test_engineroad import INSTALL_DETAILS
from test_service import SETTINGS_PAGE
from test_stage import engine, stage_one_component, staging_host, tamsel  # noqa: F401


def deployed(exit_status=None, **component):
    """The engine's deploy run of the staged component, changed as given."""
    run = copy.deepcopy(DEPLOYED)
    run["install_details"]["components"][0].update(component)
    if exit_status is not None:
        run["exit"] = exit_status
    return run


def reported(*changes):
    """The engine's deploy run naming the staged component once for each change given."""
    run = copy.deepcopy(DEPLOYED)
    details = run["install_details"]
    details["components"] = [dict(details["components"][0], **change) for change in changes]
    return run


FAILED = {"IsComponentSuccess": "false", "ComponentReturnCode": "Failed"}


@pytest.mark.parametrize("run, failed", [
    (deployed(**FAILED), APPLICABLE),
    # Named twice, failed before it succeeded: the failure stands.
    (reported(FAILED, {}), APPLICABLE),
    # The report names another component only: the staged one was not deployed.
    (deployed(ComponentName=INAPPLICABLE), APPLICABLE),
    # The report says success, the engine's exit says it failed.
    (deployed(exit_status=255), None),
    (DEPLOYED, None),
])
def test_the_deploy_outcome_is_what_the_report_says_of_each_staged_component(staging_host, controller, run, failed):
    host = staging_host
    assert stage_one_component(host, deploy=run)[0] == 0

    status, out = tamsel(host, "-deploy")
    settings = controller.page(SETTINGS_PAGE)
    if run is DEPLOYED:
        assert status == 0 and "Deployment successful" in out, out
        assert settings["RequestStatus"] == "InstalledPendingReboot"
        return
    assert status == 1 and "Deployment successful" not in out and "Deployment Failed" in out, out
    assert settings["RequestStatus"] == "InstallFailed"
    messages = {m["MessageID"].rsplit(".", 1)[-1]: m.get("MessageArgs")
                for m in settings.get("AdditionalMessageIDs", [])}
    if failed:
        assert messages.get("ComponentFailedToDeploy") == [failed], settings
    else:
        assert "ComponentFailedToDeploy" not in messages, settings


def test_an_earlier_report_that_cannot_be_removed_stops_the_deploy_before_it_starts(staging_host, controller):
    host = staging_host
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    # A directory where the report goes: the removal fails.
    host.write(INSTALL_DETAILS + "/kept", "x")

    status, out = tamsel(host, "-deploy")
    assert status == 1 and "report of an earlier deploy could not be removed; deploy not started" in out, out
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "Staged"
    assert not any(run["run"] == "deploy" for run in sim_log(host))
    assert not host.exists(MARKER)
