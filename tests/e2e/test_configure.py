"""CONFIGURE through the built agent: actuator chunks in the controller's BLOB store, checked
against the agent's built-in keys before they run."""

import base64
import io
import json
import os
import subprocess
import zipfile

import pytest

from conftest import BUILD, keyring

TAMSEL = "/opt/tamsel/bin/tamsel"
TASKS_PAGE = "/redfish/v1/systems/1/ulvaantamsel/tasksettings/"
WORK = "/opt/tamsel/tmp/stagingdirectory/configure/"
SIGNATURE = "/opt/tamsel/signature_files/biosActuatorZIP.sig"
RECORD = "/opt/tamsel/actuator-ran.json"
STORE = os.path.join(BUILD, "keystore")
# The actuator: a python archive that records how it was run.
ACTUATOR_MAIN = ("import json, os, sys\n"
                 "json.dump({'argv': sys.argv, 'cwd': os.getcwd()}, open(%r, 'w'))\n" % RECORD)


def actuator():
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as archive:
        archive.writestr("__main__.py", ACTUATOR_MAIN)
    return data.getvalue()


def gpg(home, *args):
    subprocess.run(["gpg", "--homedir", home, "--batch", "--quiet", *args], check=True, capture_output=True)


def signature(tmp_path, data, signer):
    """A detached signature of the data: by a key of the built-in store, or by a key made now."""
    with keyring(os.path.join(STORE, "private", "gnupg")) as home:
        if signer == "foreign":
            gpg(home, "--passphrase", "", "--quick-gen-key", "Foreign signer <foreign@keys.invalid>", "rsa2048",
                "sign", "never")
            signer = "foreign@keys.invalid"
        (tmp_path / "signed").write_bytes(data)
        gpg(home, "--local-user", signer, "--output", str(tmp_path / "signed.sig"), "--detach-sign",
            str(tmp_path / "signed"))
    return (tmp_path / "signed.sig").read_bytes()


def store_key():
    return sorted(name[:-4] for name in os.listdir(os.path.join(STORE, "public")) if name.endswith(".pub"))[0]


@pytest.mark.skipif(not os.path.isdir(os.path.join(STORE, "private")), reason="a release's key store: nothing to sign with")
@pytest.mark.parametrize("case", ["good", "other bytes", "foreign key"])
def test_configure_runs_the_joined_actuator_only_under_a_built_in_keys_signature(host, controller, tmp_path, case):
    # The agent's pages exist once it has talked to the controller.
    assert host.run([TAMSEL, "-status"], speed=20).returncode == 0
    archive = actuator()
    half = len(archive) // 2
    for key, chunk in (("biosActuatorZIP1", archive[:half]), ("biosActuatorZIP2", archive[half:])):
        controller.control(op="put_blob", namespace="tmp", key=key, data=base64.b64encode(chunk).decode())
    signed = archive if case != "other bytes" else archive + b"tampered"
    host.write(SIGNATURE, signature(tmp_path, signed, "foreign" if case == "foreign key" else store_key()))
    controller.control(op="patch", path=TASKS_PAGE, body={"TaskSettings": [{"Properties": {
        "BaselineSettings": {"Type": "BIOS", "Order": 1, "ProgramName": "bmc/tmp/biosActuatorZIP"},
        "TaskResults": {"TaskState": "Pending", "MessageID": ""}}}]})

    result = host.run([TAMSEL, "-configure", "options=BIOS"], env={"TARNEL": "1"}, speed=20)
    results = controller.control(op="resource", path=TASKS_PAGE)["resource"]["TaskSettings"][0]["Properties"][
        "TaskResults"]
    if case == "good":
        assert result.returncode == 0, result.stdout + result.stderr
        assert json.loads(host.read(RECORD)) == {"argv": [WORK + "biosActuatorZIP"], "cwd": WORK.rstrip("/")}
        assert host.read(WORK + "biosActuatorZIP", mode="rb") == archive
        assert results == {"TaskState": "Activated", "MessageID": "Success"}
    else:
        assert result.returncode == 1, result.stdout + result.stderr
        assert "SignatureValidationFailed" in result.stdout
        assert not host.exists(RECORD), "the actuator never ran"
        assert results == {"TaskState": "Failed", "MessageID": "SignatureValidationFailed"}
    assert not os.stat(host.path(WORK + "biosActuatorZIP")).st_mode & 0o111, "never made executable"
