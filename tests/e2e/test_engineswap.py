"""The engine's files that run are the bytes that were checked: a program put in place of the staged
engine's once its bytes have been read is never what runs."""

from enginebundle import DEPLOYED
from swapwatch import CLOSE_NOWRITE, run_with_swap
from test_service import SETTINGS_PAGE
from test_stage import STAGING, engine, stage_one_component, staging_host, tamsel  # noqa: F401

PROGRAM = "x64/dramlo_bin_x64"
RAN = "/opt/tamsel/tmp/unchecked-engine-ran"
SWAPPED_IN = "/opt/tamsel/tmp/unchecked-engine"
UNCHECKED = "#!/bin/sh\ntouch %s\necho 'Dramlo 8.1.0'\n" % RAN

def test_an_engine_program_swapped_after_its_check_never_runs(staging_host, controller):
    host = staging_host
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    host.write(SWAPPED_IN, UNCHECKED)
    host.run(["chmod", "755", SWAPPED_IN])
    # Once the deploy has read the staged program to the end (its check, or its copy), another is
    # renamed over it.
    program = STAGING + "/" + PROGRAM
    status, out = run_with_swap(host, program, CLOSE_NOWRITE, SWAPPED_IN, program, lambda: tamsel(host, "-deploy"))
    # Whatever start came after the swap ran the checked bytes or nothing.
    assert not host.exists(RAN), out
    assert status == 1 and "Deployment successful" not in out, out
    assert "Signature verification of Dramlo files failed; Deploy Failed" in out, out
    settings = controller.page(SETTINGS_PAGE)
    assert (settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]) == \
        ("InstallFailed", "DramloSecurityVerficationFailed"), settings
    assert not host.exists("/opt/tamsel/private/engine")
