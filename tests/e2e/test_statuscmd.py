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
