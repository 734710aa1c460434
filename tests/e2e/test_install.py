"""Installing downloaded components on a simulated host: esxcli bundles, firmware bundles, trux
components and hostile downloads, seen through the stand-ins' call log and database."""

import json
import os

from conftest import BUILD, REPO

PROBE = os.path.join(BUILD, "tests", "e2e", "installprobe")
MAKEBUNDLE = os.path.join(REPO, "sim", "makebundle.py")
STAGING = "/tmp/stagingdirectory"


def put_download(host, name, *options):
    result = host.run(["/usr/bin/python3", MAKEBUNDLE, STAGING + "/" + name] + list(options))
    assert result.returncode == 0, result.stderr


def install(host, name, *parameters, size=0):
    result = host.run([PROBE, STAGING, name, str(size)] + list(parameters))
    assert result.returncode == 0, result.stderr
    code, message_id, text = result.stdout.split("\n", 2)
    return int(code), message_id, text


def calls(host, skip=0):
    lines = host.read("/run/simhost/calls.jsonl").splitlines()[skip:]
    return [json.loads(line)["argv"] for line in lines if line]


def description(host):
    return json.loads(host.read("/run/simhost/host.json"))


def test_software_firmware_and_trux_components_are_installed(host):
    put_download(host, "sw.zip", "--installable", "net-drv_2.1.0-1OEM_99.zip", "--version", "2.1.0-1OEM.700",
                 "--depth", "2", "--unsigned")
    put_download(host, "fw.zip", "--installable", "fw-nic_VMw.zip", "--kind", "firmware", "--exit", "1")
    put_download(host, "tx.zip", "--installable", "bmc.trux64", "--kind", "trux")

    assert install(host, "sw.zip", "--no-sig-check")[:2] == (0, "Success")
    assert install(host, "fw.zip", "--no-sig-check", "-f", "two words")[:2] == (1, "SystemResetRequired")
    code, message_id, text = install(host, "tx.zip")
    assert (code, message_id) == (0, "Success")

    sw = STAGING + "/sw"
    fw = STAGING + "/fw/fw-nic_VMw.zip"
    assert calls(host) == [
        ["esxcli", "software", "sources", "component", "list", "-d", sw + "/net-drv_2.1.0-1OEM_99-level2.zip"],
        ["esxcli", "software", "sources", "component", "list", "-d",
         sw + "/net-drv_2.1.0-1OEM_99-level2/net-drv_2.1.0-1OEM_99.zip"],
        ["esxcli", "--formatter=keyvalue", "software", "component", "get", "-n", "net-drv"],
        ["esxcli", "software", "component", "apply", "--no-sig-check", "-d",
         sw + "/net-drv_2.1.0-1OEM_99-level2/net-drv_2.1.0-1OEM_99.zip"],
        ["esxcli", "software", "sources", "component", "list", "-d", fw],
        ["esxcli", "software", "component", "apply", "--no-sig-check", "-d", fw],
        ["esxcli", "--formatter=keyvalue", "software", "component", "get", "-n", "fw-nic"],
        ["Execute_Component", "-f", "two words"],
        ["esxcli", "software", "component", "remove", "-n", "Pellith-Component-fw-nic"],
        ["bmc.trux64", "-s", "-f"],
    ]
    # The software component stays; the firmware bundle's component is taken off again.
    assert description(host)["components"] == {"net-drv": "2.1.0-1OEM.700"}
    assert text == ("\n=============== Tamsel Installation Log ===============\n"
                    "bmc.trux64 in %s/tx with -s -f\nExit Status: 0\n" % STAGING)
    assert host.read("/opt/tamsel/tmp/localhost/tx.log") == text
    assert "Execute_Component fw-nic in /opt/Pellith_Component/fw-nic with -f two words" in \
        host.read("/opt/tamsel/tmp/localhost/fw.log")
    assert os.listdir(host.path(STAGING)) == []
    assert not host.exists("/opt/Pellith_Component")
    log = host.read("/opt/tamsel/tmp/tamsel_1.log")
    assert "Signature checks are turned off for the component net-drv_2.1.0-1OEM_99.zip" in log
    assert "Signature checks are turned off for the component fw-nic_VMw.zip" in log


def test_an_unsigned_bundle_is_refused_without_the_option(host):
    put_download(host, "sw.zip", "--installable", "net-drv_2.1.0-1OEM_99.zip", "--unsigned")
    code, message_id, text = install(host, "sw.zip")
    assert (code, message_id) == (96, "UpdateInvalidFile")
    assert "Could not find a trusted signer" in text and text.endswith("Return Code : -1" + "\n" + "=" * 66 + "\n")
    assert description(host)["components"] == {}


def test_hostile_downloads_stay_in_their_directory_and_run_nothing(host):
    hostile = "it's a $(touch pwned) `touch pwned`"
    put_download(host, hostile + ".zip", "--installable", "net drv's $(touch pwned)_1.0.zip")
    put_download(host, "climb.zip", "--installable", "net_1.0.zip", "--extra-entry", "../../escape.txt",
                 "--extra-entry", "/tmp/absolute.txt")
    before = len(calls(host))

    assert install(host, hostile + ".zip")[:2] == (0, "Success")
    inner = STAGING + "/" + hostile + "/net drv's $(touch pwned)_1.0.zip"
    assert calls(host, before) == [
        ["esxcli", "software", "sources", "component", "list", "-d", inner],
        ["esxcli", "--formatter=keyvalue", "software", "component", "get", "-n", "net drv's $(touch pwned)"],
        ["esxcli", "software", "component", "apply", "-d", inner],
    ]
    assert install(host, "climb.zip")[0] == 96
    assert len(calls(host, before)) == 3

    for where in ("/tmp", STAGING, "/opt/tamsel/tmp", "/opt/tamsel/bin"):
        assert not host.exists(where + "/pwned"), where
    for where in ("/pwned", "/escape.txt", "/tmp/escape.txt", "/tmp/absolute.txt"):
        assert host.run(["/usr/bin/test", "!", "-e", where]).returncode == 0, where
    assert os.listdir(host.path(STAGING)) == []


def test_esxcli_stand_in_refuses_what_the_host_refuses(host):
    put_download(host, "b/net_1.0.zip", "--installable", "net_1.0.zip", "--depth", "0", "--component", "net")
    bundle = STAGING + "/b/net_1.0.zip"
    refused = [
        ["software", "component", "apply", "--force", "-d", bundle],
        ["software", "component", "apply", "-d", "b/net_1.0.zip"],
        ["software", "component", "apply"],
        ["software", "component", "remove", "-n", "net"],
        ["--formatter=keyvalue", "software", "component", "get", "-n", "net"],
    ]
    for argv in refused:
        assert host.run(["esxcli"] + argv).returncode == 1, argv
    assert host.run(["esxcli", "software", "component", "apply", "-d", bundle]).returncode == 0
    listing = host.run(["esxcli", "--formatter=keyvalue", "software", "component", "get", "-n", "net"]).stdout
    assert "Component.Info.Name.string=net\n" in listing
    assert "Component.Info.DisplayVersion.string=1.0.0-1OEM.700\n" in listing
    assert "Component.Info.DisplayName.string=net\n" in listing and "Component.Info.Version.string=" in listing
    assert host.run(["esxcli", "software", "vib", "remove", "-n", "net"]).returncode == 1
    assert host.run(["esxcli", "software", "component", "remove", "-n", "net"]).returncode == 0
    assert description(host)["components"] == {}
