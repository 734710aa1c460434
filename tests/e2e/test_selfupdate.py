"""The agent's own update on the engine road: only a package signed by a trusted signer, named by a
plain file name inside the staging directory, is installed; the new agent's start then finishes the
self-update and deploys the other staged components."""

import os
import shutil
import subprocess

import pytest

from conftest import BUILD
from enginebundle import APPLICABLE, DEPLOYED
from test_deployfinish import MARKER
from test_engine import sim_log
from test_service import ROOT_PAGE, SETTINGS_PAGE, wait_for
from test_stage import STAGING, engine, stage_one_component, staging_host, tamsel  # noqa: F401

KEYRING = os.path.join(BUILD, "keystore", "private", "gnupg")
PACKAGE = "tamselupdate"
TRUSTED_SIGNER = "Package signing key 1"
FOREIGN_SIGNER = "Foreign signer <foreign@keys.invalid>"
SPEC = """Name: %s
Version: 9.0
Release: 1
Summary: the agent's next version
License: none
BuildArch: noarch
%%description
The agent's next version.
%%files
""" % PACKAGE


def tool(argv, home, cwd=None):
    result = subprocess.run(argv, env=dict(os.environ, GNUPGHOME=home), cwd=cwd, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    """The package unsigned, signed with a built-in key and signed with a key made here."""
    work = tmp_path_factory.mktemp("selfupdate")
    home = str(work / "gnupg")
    shutil.copytree(KEYRING, home)
    os.chmod(home, 0o700)
    tool(["gpg", "--batch", "--passphrase", "", "--quick-gen-key", FOREIGN_SIGNER, "rsa2048", "sign", "never"], home)
    (work / "package.spec").write_text(SPEC)
    tool(["rpmbuild", "-bb", "--quiet", "--define", "_topdir %s" % (work / "build"), "--define",
          "_rpmdir %s" % (work / "out"), "--define", "_tmppath %s" % work, str(work / "package.spec")], home)
    built = work / "out" / "noarch" / ("%s-9.0-1.noarch.rpm" % PACKAGE)
    made = {}
    for kind, signer in (("unsigned", None), ("trusted", TRUSTED_SIGNER), ("foreign", FOREIGN_SIGNER)):
        made[kind] = work / ("%s.rpm" % kind)
        shutil.copy(built, made[kind])
        if signer:
            tool(["rpmsign", "--define", "__gpg /usr/bin/gpg", "--define", "_gpg_name " + signer, "--addsign",
                  str(made[kind])], home)
    return made


def installed(host):
    return PACKAGE in host.run(["/usr/bin/rpm", "-qa"]).stdout


@pytest.mark.parametrize("kind, name", [
    ("trusted", "tamsel-9.0.rpm"),
    ("unsigned", "tamsel-9.0.rpm"),
    ("foreign", "tamsel-9.0.rpm"),
    # Signed, but named out of the staging directory.
    ("trusted", "../tamsel-9.0.rpm"),
])
def test_only_a_trusted_plain_named_package_is_installed(staging_host, controller, packages, kind, name):
    host = staging_host
    # The finishing deploy's reboot leaves the command that runs it time to end and report.
    assert tamsel(host, "-set", "rebootdelay=1800")[0] == 0
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    host.write(os.path.normpath(os.path.join(STAGING, name)), packages[kind].read_bytes())
    controller.control(op="patch", path=ROOT_PAGE,
                       body={"IsSelfUpdate": True, "TamselCompName": name, "SelfUpdateStatus": "Pending"})

    status, out = tamsel(host, "-deploy")
    if (kind, name) != ("trusted", "tamsel-9.0.rpm"):
        assert status == 1 and "Signature verification of components failed; Staging Failed" in out, out
        assert not installed(host)
        settings = controller.page(SETTINGS_PAGE)
        assert (settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]) == \
            ("InstallFailed", "CompSecurityVerficationFailed")
        return
    assert status == 0 and "Tamsel will now exit for self-update" in out, out
    assert installed(host)
    assert not any(run["run"] == "deploy" for run in sim_log(host))

    # The new agent's first start finishes the self-update and deploys what else was staged (the
    # service of the earlier mode gone first, as the host's start leaves it).
    wait_for(lambda: "/svc" not in host.run(["ps", "-fC", "tamsel"]).stdout, "the service to stop")
    status, out = tamsel(host, "-status")
    # The finishing deploy reboots the host as its chain does.
    assert status == 0 and "Deploy:Activating" in out, out
    assert controller.page(ROOT_PAGE)["SelfUpdateStatus"] == "Completed"
    assert [run["run"] for run in sim_log(host) if run["run"] == "deploy"] == ["deploy"]
    assert not host.exists(STAGING + "/" + name) and not host.exists(MARKER)
    inventory = controller.page("/redfish/v1/systems/1/ulvaantamsel/systeminventory/")["ComponentInventory"]
    assert {c["ComponentFileName"]: c["DeploymentResult"] for c in inventory}[APPLICABLE] == "SuccessRebootRequired"
