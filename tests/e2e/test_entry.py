"""Starting the agent on a simulated host: platform checks, help, refusals, first start."""

import json
import os
import re

import pytest
import simhost

TAMSEL = "/opt/tamsel/bin/tamsel"
RECORD = re.compile(r"^\[(INFO|WARN|ERROR)\] :: [A-Z][a-z]{2}-\d\d-\d{4} \d\d:\d\d:\d\d:\d{3} (am|pm) :: "
                    r"\[[^/\]]+:\d+\] :: ")


def log_text(host, name="tamsel_1.log"):
    return host.read("/opt/tamsel/tmp/" + name)


def test_refused_without_the_controller(host):
    host.describe(controller=False)
    result = host.run([TAMSEL, "-help"])
    assert result.returncode == 1
    assert result.stdout == "Tamsel is not supported on pre-Zyl10(Zyl9/Zyl8) systems.\n"
    assert not host.exists("/opt/tamsel/tmp/tamsel_1.log")


@pytest.mark.parametrize("keyword", ["-help", "/HELP", "-HeLp", "-?"])
def test_help_prints_banner_and_help_text(host, keyword):
    result = host.run([TAMSEL, keyword])
    assert result.returncode == 0, result.stdout + result.stderr
    help_text = host.read("/opt/tamsel/data/OnDemandHelp.txt")
    banner, _, rest = result.stdout.partition("\n")
    assert banner and rest == help_text + "\n"
    log = log_text(host)
    lines = log.split("\n")
    assert lines[0] == "*" * 123 and lines[4] == "*" * 123
    assert lines[1] == ("*          Tamsel Log").ljust(122) + "*"
    assert lines[3] == ("*          Tamsel Version: 4.2.0..KESTRIN_SVN_BRANCH.KESTRIN_SVN_VERSION.x64").ljust(122) + "*"
    records = [line for line in lines[5:] if line.startswith("[")]
    assert records and all(RECORD.match(line) for line in records)
    assert "[DEBUG]" not in log
    assert banner in log and "Usage: tamsel" not in log


def test_installer_lock_refuses_command_line_use(host):
    host.write("/tmp/installer.lock", "")
    result = host.run([TAMSEL, "-help"])
    assert result.returncode == 1
    assert result.stdout == "Tamsel installation is in progress, please retry the command later.\n"
    # Only the first argument is looked at; the runner drops "-installer" itself.
    assert host.run([TAMSEL, "-help", "-installer"]).returncode == 1
    assert host.run([TAMSEL, "-installer", "-help"]).returncode == 0


def test_migratedb_exits_one(host):
    result = host.run([TAMSEL, "-migratedb"])
    assert result.returncode == 1
    assert "No previous version of Tamsel detected to migrate, migration is not needed." in log_text(host)


def test_missing_crypto_library_ends_the_start(host):
    host.run("rm -f /usr/lib64/libcrypto.so*")
    result = host.run([TAMSEL, "-help"])
    assert result.returncode == 1
    assert result.stdout == "Error While loading OpenSSL library\n"
    assert "Failed to locate libcrypto.so or libcrypto.so.* files on the system" in log_text(host)


def test_first_start_creates_the_database_and_details_file(host):
    assert host.run([TAMSEL, "-help"]).returncode == 0
    assert host.exists("/opt/tamsel/vital/tamsel.pdb")
    details = host.read("/opt/tamsel/vital/CTamselOstrelDetails.json")
    assert '"ostrelname":"localostrel"' in details and '"tamselversionDB":"4.2.0."' in details
    tables = host.run(["sqlite3", "/opt/tamsel/vital/tamsel.pdb", ".tables"]).stdout.split()
    assert "CTamselOstrelDetails" in tables and "CTamselOstrelDetails_polymorphic" in tables


@pytest.mark.parametrize("line, message, why", [
    (["-nosuchcommand"], None, 'Unknown command "-nosuchcommand"'),
    (["-set", "baselineuri"], None, 'baselineuri needs "=" and a value: baselineuri=<value>'),
    (["-importconfig", "/opt/nosuch.cfg"], None, "The file /opt/nosuch.cfg does not exist"),
    # A folder that cannot be made is named: below /proc, below a file, on a read-only mount.
    (["-exportconfig", "/proc/nope/x.cfg"], None, "The folder /proc/nope could not be created"),
    (["-exportconfig", "/opt/tamsel/bin/tamsel/sub/x.cfg"], None,
     "The folder /opt/tamsel/bin/tamsel/sub could not be created"),
    (["-exportconfig", "/usr/share/nope/x.cfg"], None, "The folder /usr/share/nope could not be created"),
    (["-set", "pollingintervalinminutes=1"], "Invalid options: Value given is out of range (2-1440)", None),
    (["-set", "mode=auto"], "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot",
     None),
])
def test_invalid_commands_are_refused(host, line, message, why):
    result = host.run([TAMSEL] + line)
    assert result.returncode == 1
    expected = ((message + "\n") if message else "") + (
        "Command or parameter(s) is invalid or out-of-range. Use tamsel /help to get available commands and syntax.\n")
    if why:
        expected += why + ". Use tamsel -help to see the commands and their parameters.\n"
    assert result.stdout == expected


def test_logged_command_lines_mask_credentials(host):
    # Both lines are logged whole: the installer truncation and a line without a prefix.
    host.run([TAMSEL, "-installer", "-status", "ostrelusername=admin", "ostrelpassword=Secret@1", "bogus"])
    host.run([TAMSEL, "status", "ostrelpassword=Secret@1"])
    log = log_text(host)
    assert "Secret@1" not in log and "admin" not in log
    # Records wrap at 100 characters: compare without white space.
    flat = "".join(log.split())
    assert "truncatingitto-statusostrelusername=<********>ostrelpassword=<********>bogus" in flat
    assert "Commandstatusostrelpassword=<********>isinvalid" in flat


@pytest.mark.parametrize("argv, secrets", [
    # The installer's truncation line and the parser's line for a line without prefix.
    (["-installer", "-status", "ostrelpassword=myword secretword"], ["myword", "secretword"]),
    (["status", "ostrelpassword=myword secretword"], ["myword", "secretword"]),
    (["-set", "\tostrelpassword=tabword", "-installer"], ["tabword"]),
    (["-installer", "-set", " ostrelusername=blankword"], ["blankword"]),
    (["status", "ostrelusername=\"quoted word\"", "-installer"], ["quoted", "word\""]),
    (["-status ostrelpassword=oneargument"], ["oneargument"]),
])
def test_credentials_are_masked_whatever_the_value_holds(host, argv, secrets):
    # Without a controller the retries' pauses dominate; a faster clock passes them quickly.
    host.run([TAMSEL] + argv, speed=20)
    log = log_text(host)
    for secret in secrets:
        assert secret not in log
    assert "<********>" in log


@pytest.mark.parametrize("argv", [
    ["-status\n[ERROR] :: forged"],
    ["-installer", "-status", "x\n[ERROR] :: forged"],
    ["status", "x\r\n[ERROR] :: forged"],
])
def test_an_argument_never_forges_a_log_record(host, argv):
    host.run([TAMSEL] + argv)
    log = log_text(host)
    assert "forged" in log
    assert not any(line.startswith("[ERROR] :: forged") for line in log.splitlines())
    assert "\\n[ERROR]" in "".join(log.split("\n"))


def test_waitforupgrade_exits_one_at_once(host):
    result = host.run([TAMSEL, "/waitforupgrade"], timeout=20)
    assert result.returncode == 1 and result.stdout == ""


def test_audit_records_of_a_command_reach_the_event_recorder(host, controller):
    # The start fails with an ERROR record, which is audited and handed over at the end.
    host.run("rm -f /usr/lib64/libcrypto.so*")
    result = host.run([TAMSEL, "-help"])
    assert result.returncode == 1
    events = [json.loads(line) for line in host.read("/run/simhost/controller-events.jsonl").splitlines()]
    ops = [e["op"] for e in events]
    assert "allocate_class" in ops and "register" in ops and "log" in ops
    logged = bytes.fromhex("".join(e["data"] for e in events if e["op"] == "log")).decode("utf-8", "replace")
    assert "Tamsel Version: 4.2.0..KESTRIN_SVN_BRANCH.KESTRIN_SVN_VERSION.x64" in logged
    assert "Error While loading OpenSSL library" in logged
    assert controller.refusals() == []      # descriptors and records in the audit log's own form


def test_concurrent_first_starts_all_succeed(host):
    script = ("for i in $(seq 16); do (%s -help > /tmp/start.$i 2>&1; echo $? >> /tmp/start.$i) & done; wait; "
              "cat /tmp/start.*" % TAMSEL)
    output = host.run(script).stdout
    assert output.count("\n0\n") == 16, output
    for fault in ("database is locked", "no such table", "Failed to enable WAL journal mode"):
        assert fault not in output
    details = json.loads(host.read("/opt/tamsel/vital/CTamselOstrelDetails.json"))
    assert details["ostrelname"] == "localostrel"


def test_start_narrows_the_data_directory_and_keeps_a_non_object_record_aside(host):
    host.write("/opt/tamsel/vital/CTamselOstrelDetails.json", "[1,2]", mode=0o644)
    os.chmod(host.path("/opt/tamsel/vital"), 0o755)
    assert host.run([TAMSEL, "-help"]).returncode == 0
    assert os.stat(host.path("/opt/tamsel/vital")).st_mode & 0o777 == 0o700
    assert host.read("/opt/tamsel/vital/CTamselOstrelDetails.json.bad") == "[1,2]"
    details = json.loads(host.read("/opt/tamsel/vital/CTamselOstrelDetails.json"))
    assert details["ostrelname"] == "localostrel"
    assert "written to JSON file" in log_text(host)


@pytest.mark.parametrize("env", [{}, {"TARNEL": "1"}, {"MINISOTARNEL": "1"}])
def test_the_application_object_sends_nothing_and_makes_only_the_rest_lock(host, controller, env):
    # In mini-ISO mode every command that parses ends by setting the operation mode; a line that
    # does not parse shows the object alone.
    mini_iso = "MINISOTARNEL" in env
    result = host.run([TAMSEL, "-nosuchcommand" if mini_iso else "-help"], env=env)
    assert result.returncode == (1 if mini_iso else 0), result.stdout + result.stderr
    assert host.exists("/opt/tamsel/tmp/ostrelrest.lock")
    assert [name for name in os.listdir(host.path("/opt/tamsel/vital"))
            if name.endswith(".json") and name != "CTamselOstrelDetails.json"] == []
    redfish = host.read("/run/simhost/controller-redfish.jsonl") if host.exists(
        "/run/simhost/controller-redfish.jsonl") else ""
    assert redfish == ""


# Put before the stand-ins on PATH: records the agent's command line as the process list shows
# it, then runs the stand-in of the same name.
SPY = """#!/usr/bin/python3
import os, sys
pid = os.getppid()
while pid > 1:
    with open("/proc/%d/comm" % pid) as f:
        if f.read().strip() == "tamsel":
            break
    with open("/proc/%d/stat" % pid) as f:
        pid = int(f.read().rpartition(")")[2].split()[1])
with open("/proc/%d/cmdline" % pid, "rb") as f:
    seen = f.read()
with open("/tmp/spy/seen", "ab") as f:
    f.write(os.path.basename(sys.argv[0]).encode() + b" " + seen.replace(b"\\0", b" ") + b"\\n")
os.execv(os.path.join({standins!r}, os.path.basename(sys.argv[0])), sys.argv)
"""


@pytest.mark.parametrize("argument, secret", [
    ("ostrelpassword=Pass=word1", b"Pass=word1"),
    ("OstrelPassWord=Mixed9", b"Mixed9"),
    ("-status ostrelpassword=inside one", b"inside one"),
])
def test_the_process_list_never_shows_the_password_while_the_first_children_run(host, argument, secret):
    for name in ("lspci", "vmware"):
        host.write("/tmp/spy/" + name, SPY.format(standins=simhost.SIM_BIN), mode=0o755)
    host.run([TAMSEL, "-set", "ostrelusername=admin", argument], env={"PATH": "/tmp/spy:" + simhost.BASE_PATH},
             speed=20)
    seen = host.read("/tmp/spy/seen").encode()
    assert seen.startswith(b"lspci ") and b"\nvmware " in seen, seen
    assert b"ostrelusername=admin" in seen and secret not in seen
