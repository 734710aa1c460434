"""The one-shot runner through the built agent: stored credentials and the start without arguments."""

import json
import os
import re

import pytest

TAMSEL = "/opt/tamsel/bin/tamsel"
HIGH_SECURITY = {"security_state": 4, "users": {"admin": {"password": "secret"}}}
INVALID = ("Command or parameter(s) is invalid or out-of-range. Use tamsel /help to get available commands and "
           "syntax.")


@pytest.mark.parametrize("controller", [HIGH_SECURITY], indirect=True)
def test_set_stores_the_credentials_encrypted_before_its_executor(host, controller):
    result = host.run([TAMSEL, "-set", "ostrelusername=admin", "ostrelpassword=secret"], speed=10)
    # The credentials are taken out of the list; the set executor has nothing left to apply.
    assert result.returncode == 0
    assert result.stdout == (
        "Successfully saved Ostrel credentials. Use the command tamsel -clearostrelcreds to clear stored Ostrel "
        "credentials.\n")
    text = host.read("/opt/tamsel/vital/CTamselOstrelDetails.json")
    details = json.loads(text)
    assert details["username"] == "admin"
    assert re.fullmatch("[0-9a-f]+", details["password"]) and "secret" not in text
    assert details["isread"] is False
    for name in ("CTamselOstrelDetails.json", "tamsel_aes"):
        assert os.stat(host.path("/opt/tamsel/vital/" + name)).st_mode & 0o777 == 0o600, name
    assert host.run(["grep", "-r", "secret", "/opt/tamsel/tmp"]).returncode == 1


def test_start_without_arguments_in_ondemand_runs_once(host, controller):
    host.write("/opt/tamsel/vital/CTamselData.json", '{"Mode":"ondemand","IsSelfUpdate":false}', mode=0o600)
    result = host.run([TAMSEL], speed=10)
    assert result.returncode == 1
    assert result.stdout.splitlines()[-2:] == [
        INVALID, "No command was given. Use tamsel -help to see the commands and their parameters."]
    assert not host.exists("/var/run/vmware/daemon-tamsel-tamsel.pid")
    assert "Executing OnDemand mode command" in host.read("/opt/tamsel/tmp/tamselservice_1.log")
