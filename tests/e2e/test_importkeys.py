"""IMPORTKEYS through the built agent into the host's rpm key database."""

import json
import os

import pytest

from conftest import BUILD

TAMSEL = "/opt/tamsel/bin/tamsel"
PUBLIC_KEYS = os.path.join(BUILD, "keystore", "public")
ARCHIVE = "Norvale-GPG-Public-Keys.tar.gz"
TRUSTED_RECORD = "/opt/tamsel/.GPGimportkeys"


def installed_keys(host):
    return sorted(host.run(["rpm", "-q", "gpg-pubkey", "--qf", "%{VERSION}\\n"]).stdout.split())


def public(name, mode="rb"):
    with open(os.path.join(PUBLIC_KEYS, name), mode) as source:
        return source.read()


def test_importkeys_puts_the_archives_keys_into_the_rpm_database(host):
    host.write("/tmp/keys/" + ARCHIVE, public(ARCHIVE))
    result = host.run([TAMSEL, "-importkeys", "dir=/tmp/keys"], speed=20)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.endswith("The Import of the public keys has been successfully done.\n"), result.stdout
    expected = sorted(name[:-4].lower() for name in os.listdir(PUBLIC_KEYS) if name.endswith(".pub"))
    assert installed_keys(host) == expected
    assert all(key in host.read(TRUSTED_RECORD).lower() for key in expected)


def test_importkeys_refuses_a_key_file_named_after_another_key(host):
    names = sorted(name for name in os.listdir(PUBLIC_KEYS) if name.endswith(".pub"))
    host.write("/tmp/keys/" + names[1], public(names[0]))
    result = host.run([TAMSEL, "-importkeys", "dir=/tmp/keys"], speed=20)
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stdout.endswith("The Import of public keys has failed. Check Logs for more details.\n"), result.stdout
    # The key it added is not recorded as trusted.
    record = host.read(TRUSTED_RECORD).lower() if host.exists(TRUSTED_RECORD) else ""
    assert names[0][:-4].lower() not in record


def rpm_calls(host):
    return [json.loads(line)["argv"] for line in host.read("/run/simhost/calls.jsonl").splitlines()
            if json.loads(line)["argv"][0] == "rpm"]


@pytest.mark.parametrize("name", ["%(touch${IFS}expanded).pub", "%{_dbpath}.pub", "-%(touch${IFS}expanded).pub"])
def test_importkeys_hands_rpm_no_key_file_name_holding_a_macro(host, name):
    # rpm expands macros in paths: such a file is refused, and its name never reaches rpm.
    names = sorted(n for n in os.listdir(PUBLIC_KEYS) if n.endswith(".pub"))
    host.write("/tmp/keys/" + name, public(names[0]))
    result = host.run([TAMSEL, "-importkeys", "dir=/tmp/keys"], speed=20)
    assert result.returncode == 1, result.stdout + result.stderr
    assert not host.run(["test", "-e", "/expanded"]).returncode == 0
    assert [argv for argv in rpm_calls(host) if any("%" in word for word in argv[1:])
            and "--qf" not in argv] == []
    record = host.read(TRUSTED_RECORD).lower() if host.exists(TRUSTED_RECORD) else ""
    assert names[0][:-4].lower() not in record
