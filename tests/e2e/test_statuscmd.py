"""Query commands and the status report through the built agent."""
import pytest

TAMSEL = "/opt/tamsel/bin/tamsel"


def test_version(host):
    short = host.run([TAMSEL, "-version", "short"])
    assert (short.returncode, short.stdout) == (0, "4.2.0.\n")
    full = host.run([TAMSEL, "-version"])
    assert full.returncode == 0
    lines = full.stdout.splitlines()
    assert len(lines) == 2 and lines[1] == "Integrated Tamsel version 4.2.0."



def test_isselfupdate_answers_and_exits_one(host):
    # In mode ondemand: a disabled service in an automatic mode would first have its mode reset.
    host.write("/opt/tamsel/vital/CTamselData.json", '{"Mode":"ondemand"}', mode=0o600)
    result = host.run([TAMSEL, "-isselfupdate"], speed=20)
    # The command brings the store in step with the controller first; without a controller the
    # connection guidance comes before the answer.
    assert result.returncode == 1
    assert result.stdout.splitlines()[-1] == "no"


@pytest.mark.parametrize("usb_file, deploy", [("notes.txt", "Uninitialized"), ("installset.json", "Pending")])
def test_serversettings_short_form_in_fips(host, controller, usb_file, deploy):
    # A USB key the host mounted: only one holding an install set is a pending deploy.
    host.write("/run/simhost/mounts", "/dev/sdb1 on /media/usb0 type vfat (rw)\n")
    host.write("/media/usb0/" + usb_file, "{}")
    controller.control(op="set", key="security_state", value=5)
    result = host.run([TAMSEL, "-status", "SERVERSETTINGS"])
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == (
        "Task Status.............................: Bios:NA; LocalStorage:NA; Deploy:%s\n" % deploy +
        "Ostrel Security Mode....................: High Security                           \n")


NOT_REACHED = "Ostrel could not be reached; the status below shows the values stored on this host"


def stopped(request):
    return []


def without_device_nodes(request):
    request.getfixturevalue("controller").control(op="fault", name="no_nodes")
    return []


def refusing_the_login(request):
    controller = request.getfixturevalue("controller")
    controller.control(op="set", key="security_state", value=4)
    controller.control(op="set", key="users", value={"admin": {"password": "secret"}})
    return ["OSTRELUSERNAME=admin", "OSTRELPASSWORD=wrong-one"]


def reachable(request):
    request.getfixturevalue("controller")
    return []


@pytest.mark.parametrize("controller_state, reached", [
    (stopped, False), (without_device_nodes, False), (refusing_the_login, False), (reachable, True)])
def test_status_says_when_the_controller_was_not_reached(host, request, controller_state, reached):
    host.write("/opt/tamsel/vital/CTamselData.json", '{"Mode":"ondemand"}', mode=0o600)
    arguments = controller_state(request)
    result = host.run([TAMSEL, "-status"] + arguments, speed=20, timeout=300)
    lines = result.stdout.splitlines()
    report = next(i for i, line in enumerate(lines) if line.startswith("System Update Manager"))
    if reached:
        assert result.returncode == 0, result.stdout
        assert NOT_REACHED not in result.stdout
    else:
        # The report of the stored values follows the line that says so, which ends what came before.
        assert result.returncode == 1, result.stdout
        assert lines.count(NOT_REACHED) == 1 and lines.index(NOT_REACHED) < report, result.stdout
    # A silent controller is named first; the hint to start the service is for one that answers.
    assert (lines[0] == "Ostrel does not answer on the host channel") == (controller_state in (stopped, without_device_nodes)), \
        result.stdout
