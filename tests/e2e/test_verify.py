"""VERIFY after a deploy that left the request waiting for its reboot."""

from test_service import ROOT_PAGE, SETTINGS_PAGE, TAMSEL

SPEED = 20


def on_demand(host):
    """An agent known to the controller in mode ondemand, its service deregistered."""
    assert host.run([TAMSEL, "-status"], speed=SPEED).returncode == 0
    result = host.run([TAMSEL, "-set", "mode=ondemand"], speed=SPEED)
    assert result.returncode == 0, result.stdout


def pending_reboot(host, controller, last_boot):
    """An on-demand agent whose deploy installed components and now waits for the reboot."""
    on_demand(host)
    controller.control(op="patch", path=SETTINGS_PAGE, body={"RequestStatus": "InstalledPendingReboot"})
    controller.control(op="patch", path=ROOT_PAGE, body={"Verify": "autoVerify", "LastBootUptime": last_boot})


def verify(host, *words):
    result = host.run([TAMSEL, "-verify"] + list(words), speed=SPEED)
    return result.returncode, result.stdout


def test_forced_verification_activates_and_a_second_one_is_refused(host, controller):
    pending_reboot(host, controller, "")
    status, out = verify(host, "force")
    assert (status, out.splitlines()[-1]) == (0, "Force Verification successful"), out
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "Activated"
    assert controller.page(ROOT_PAGE)["Verify"] == "verifying"
    status, out = verify(host)
    assert (status, out.splitlines()[-1]) == (1, "Verify command is not allowed when verification is in progress")


NOT_REBOOTED = "Requires reboot to activate some of the components. Use -activate command to reboot"
DETECTION_FAILED = ("Reboot detection failed: the server's boot time is earlier than the one recorded at deploy. "
                    "Check the server's clock, then run the verify command again")


def test_a_failed_reboot_detection_verifies_nothing_and_keeps_the_verification_service(host, controller):
    # A boot time later than the host's own: the detection fails, which counts as no reboot.
    pending_reboot(host, controller, "20991231000000")
    status, out = verify(host)
    # The service that verifies after the reboot is still needed.
    assert "Stopping and deregistering the service used for autoverification" not in out, out
    assert (status, out.splitlines()[-1]) == (1, DETECTION_FAILED), out
    settings = controller.page(SETTINGS_PAGE)
    assert (settings["RequestStatus"], settings["MessageID"]) == ("InstalledPendingReboot", "RebootDetectionFailed")
    assert controller.page(ROOT_PAGE)["Verify"] == "autoVerify"


def test_verify_outside_a_finished_deploy_is_refused(host, controller):
    on_demand(host)
    controller.control(op="patch", path=ROOT_PAGE, body={"Verify": "autoVerify"})
    status, out = verify(host)
    assert (status, out.splitlines()[-1]) == (1, "Current deploy status is Idle. Verify command is not allowed")
