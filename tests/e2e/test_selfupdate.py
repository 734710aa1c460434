"""The agent's own update on the engine road: only a package signed by a trusted signer, named by a
plain file name inside the staging directory, is installed; the new agent's start then finishes the
self-update and deploys the other staged components."""

import json
import os
import shutil
import subprocess

import pytest

import simhost
from conftest import BUILD, SANITIZER_ENV, keyring
from enginebundle import APPLICABLE, DEPLOYED, ISO, OLDER, SCENARIO, scenario, write_iso
from test_deployfinish import MARKER
from test_engine import sim_log
from test_service import ROOT_PAGE, SETTINGS_PAGE, TAMSEL as TAMSEL_PROGRAM, wait_for
from swapwatch import run_with_swap
from test_stage import STAGING, engine, stage_one_component, staging_host, tamsel  # noqa: F401
from test_setstaging import WRITEFAIL_LIBRARY
from test_verify import SPEED
from enginebundle import engine_env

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


# A package whose install never ends by itself: its scriptlet waits to open a pipe no one ever writes
# to, so a power loss finds rpm at work. rpm's own Lua runs the scriptlet, so the package needs no
# shell the host's package database would have to provide.
RPM_HOLD = "/run/simhost/rpm-hold"
SLOW_PRE = "%%pre -p <lua>\nio.open(%r):read()\n" % RPM_HOLD


def build_package(work, home, version, spec_tail=""):
    spec = work / ("package-%s.spec" % version)
    spec.write_text(SPEC.replace("Version: 9.0", "Version: " + version) + spec_tail)
    tool(["rpmbuild", "-bb", "--quiet", "--define", "_topdir %s" % (work / "build"), "--define",
          "_rpmdir %s" % (work / "out"), "--define", "_tmppath %s" % work, str(spec)], home)
    return work / "out" / "noarch" / ("%s-%s-1.noarch.rpm" % (PACKAGE, version))


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    """The package unsigned, signed with a built-in key and signed with a key made here; a slow one
    signed with the built-in key; and another version, unsigned."""
    work = tmp_path_factory.mktemp("selfupdate")
    made = {}
    with keyring(KEYRING) as home:
        tool(["gpg", "--batch", "--passphrase", "", "--quick-gen-key", FOREIGN_SIGNER, "rsa2048", "sign", "never"],
             home)
        built = {"9.0": build_package(work, home, "9.0"), "9.1": build_package(work, home, "9.1"),
                 "9.2": build_package(work, home, "9.2", SLOW_PRE)}
        for kind, version, signer in (("unsigned", "9.0", None), ("trusted", "9.0", TRUSTED_SIGNER),
                                      ("foreign", "9.0", FOREIGN_SIGNER), ("slow", "9.2", TRUSTED_SIGNER),
                                      ("unsigned-next", "9.1", None)):
            made[kind] = work / ("%s.rpm" % kind)
            shutil.copy(built[version], made[kind])
            if signer:
                tool(["rpmsign", "--define", "__gpg /usr/bin/gpg", "--define", "_gpg_name " + signer, "--addsign",
                      str(made[kind])], home)
    return made


def installed(host, version=""):
    return "%s-%s" % (PACKAGE, version) in host.run(["/usr/bin/rpm", "-qa"]).stdout


# rpm reads macros in some of its file arguments: a name holding a "%" is refused like one out of the
# staging directory. The agent's commands run in the host's root directory, where the macro's shell
# would leave its file.
MACRO_NAME = "tamsel-%(touch${IFS}expanded)-9.0.rpm"


def macro_ran(host):
    return host.run(["test", "-e", "/expanded"]).returncode == 0


@pytest.mark.parametrize("kind, name", [
    ("trusted", "tamsel-9.0.rpm"),
    ("trusted", MACRO_NAME),
    ("trusted", "tamsel 9.0 %{name}.rpm"),
    ("unsigned", "tamsel-9.0.rpm"),
    ("foreign", "tamsel-9.0.rpm"),
    ("unsigned", MACRO_NAME),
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
    if kind != "trusted" or "/" in name or "%" in name:
        assert status == 1 and "Signature verification of components failed; Staging Failed" in out, out
        assert not macro_ran(host)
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
    assert not macro_ran(host)
    inventory = controller.page("/redfish/v1/systems/1/ulvaantamsel/systeminventory/")["ComponentInventory"]
    assert {c["ComponentFileName"]: c["DeploymentResult"] for c in inventory}[APPLICABLE] == "SuccessRebootRequired"


AGENT_PACKAGE = "tamsel-9.0.rpm"


def stage_self_update(host, controller, package):
    # The finishing deploy's reboot leaves the command that runs it time to end and report.
    assert tamsel(host, "-set", "rebootdelay=1800")[0] == 0
    assert stage_one_component(host, deploy=DEPLOYED)[0] == 0
    host.write(STAGING + "/" + AGENT_PACKAGE, package.read_bytes())
    controller.control(op="patch", path=ROOT_PAGE,
                       body={"IsSelfUpdate": True, "TamselCompName": AGENT_PACKAGE, "SelfUpdateStatus": "Pending"})


def start_deploy(host, env=None, speed=SPEED):
    return subprocess.Popen(simhost.command(host.root, [TAMSEL_PROGRAM, "-deploy"],
                                            env=dict(SANITIZER_ENV, **engine_env(), **(env or {})), speed=speed),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def package_install_runs(host):
    commands = [line.split() for line in host.run(["ps", "-eo", "args"]).stdout.splitlines()]
    return any(len(words) > 1 and os.path.basename(words[0]) == "rpm" and words[1] == "-U" for words in commands)


@pytest.mark.parametrize("cut, restaged", [
    ("during rpm", False),
    # The staged file then replaced by a version the host has: the finish looks for what was checked.
    ("during rpm", True),
    ("after rpm", False),
])
def test_a_self_update_cut_off_completes_only_when_the_package_is_installed(staging_host, controller, packages, cut,
                                                                            restaged):
    host = staging_host
    if restaged:
        host.write("/var/tmp/installed.rpm", packages["trusted"].read_bytes())
        assert host.run(["/usr/bin/rpm", "-U", "/var/tmp/installed.rpm"]).returncode == 0
    stage_self_update(host, controller, packages["slow" if cut == "during rpm" else "trusted"])
    if cut == "during rpm":
        assert host.run(["mkfifo", RPM_HOLD]).returncode == 0
    # Held in rpm, the agent waits for it on the real clock: its wait's end is minutes away.
    agent = start_deploy(host, speed=None if cut == "during rpm" else SPEED)
    try:
        if cut == "during rpm":
            wait_for(lambda: package_install_runs(host), "rpm to install the package")
        else:
            # The install returned: the agent ends for its self-update.
            agent.wait(timeout=120)
            assert installed(host)
        # The power goes: every process of the host ends.
        simhost.reboot(host.root)
    finally:
        agent.kill()
        agent.wait()

    if restaged:
        host.write(STAGING + "/" + AGENT_PACKAGE, packages["trusted"].read_bytes())
    tamsel(host, "-status")
    settings = controller.page(SETTINGS_PAGE)
    deploys = [run["run"] for run in sim_log(host) if run["run"] == "deploy"]
    if cut == "during rpm":
        assert not installed(host, "9.2")
        assert controller.page(ROOT_PAGE)["SelfUpdateStatus"] != "Completed"
        assert (settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]) == \
            ("InstallFailed", "CompSecurityVerficationFailed")
        assert host.exists(STAGING + "/" + AGENT_PACKAGE) and deploys == []
    else:
        assert controller.page(ROOT_PAGE)["SelfUpdateStatus"] == "Completed"
        assert deploys == ["deploy"]
        assert not host.exists(STAGING + "/" + AGENT_PACKAGE)


def test_a_package_swapped_after_its_check_is_not_what_gets_installed(staging_host, controller, packages):
    host = staging_host
    stage_self_update(host, controller, packages["trusted"])
    host.write("/opt/tamsel/tmp/unsigned.rpm", packages["unsigned-next"].read_bytes())
    # Held at the agent's first write after its check (its recovery file), the staged package is
    # replaced by another, unsigned one.
    status, out = run_with_swap(host, lambda env: start_deploy(host, env), MARKER, "/opt/tamsel/tmp/unsigned.rpm",
                                STAGING + "/" + AGENT_PACKAGE)
    # What was checked is what was installed: the signed package, never the one put in its place.
    assert host.run(["/usr/bin/rpm", "-q", "%s-9.1" % PACKAGE]).returncode != 0
    assert host.run(["/usr/bin/rpm", "-q", "%s-9.0" % PACKAGE]).returncode == 0, out
    assert status == 0 and "Tamsel will now exit for self-update" in out, out


def rpm_arguments(host):
    return [json.loads(line)["argv"][1:] for line in host.read("/run/simhost/calls.jsonl").splitlines()
            if json.loads(line)["argv"][0] == "rpm"]


MACRO_DIRECTORY = "/opt/staged-%(touch${IFS}expanded)"


@pytest.mark.parametrize("engine", [OLDER], indirect=True)
def test_a_staging_directory_holding_a_macro_never_reaches_rpm(staging_host, controller, packages, engine, tmp_path):
    # rpm expands macros in paths: the signature check of a staged package names it without the directory's "%".
    host = staging_host
    shutil.copy(str(packages["trusted"]), str(tmp_path / "packages" / "component-9.0.rpm"))
    write_iso(host.path(ISO), tmp_path)
    assert tamsel(host, "-set", "stagingdirectory=" + MACRO_DIRECTORY)[0] == 0
    needs_install = [{"filename": APPLICABLE, "name": "Listed A", "version": "2.0", "installedversion": "1.0"},
                     {"filename": "component-9.0.rpm", "name": "Component", "version": "9.0", "installedversion": "1.0"}]
    host.write(SCENARIO, scenario(stage={"report": {"needs_install": needs_install, "inventory": []}}))
    status, out = tamsel(host, "-stage")
    assert not macro_ran(host)
    checked = [argv for argv in rpm_arguments(host) if "-K" in argv or "--checksig" in argv]
    assert checked, out
    assert [argv for argv in checked if any("%" in word for word in argv)] == []


# The recovery file's writes that find no room, counted from the deploy's first: its first write, or
# its record of rpm, made while rpm is held before it runs.
RECOVERY_WRITES = {"first": 1, "record of rpm": 2}


@pytest.mark.parametrize("write", sorted(RECOVERY_WRITES))
def test_a_self_update_whose_recovery_file_cannot_be_written_is_not_started(staging_host, controller, packages,
                                                                            write):
    host = staging_host
    stage_self_update(host, controller, packages["trusted"])
    full = simhost.full_at(host.root, WRITEFAIL_LIBRARY, os.path.dirname(MARKER), RECOVERY_WRITES[write])
    deploy = start_deploy(host, env=full)
    out = deploy.communicate(timeout=300)[0]
    assert deploy.returncode == 1 and \
        "Could not write the recovery file %s; self-update not started" % MARKER in out.splitlines(), out
    # rpm never ran, and the request waits to be deployed again.
    assert [argv for argv in rpm_arguments(host) if "-U" in argv] == [] and not installed(host), out
    assert controller.page(SETTINGS_PAGE)["RequestStatus"] == "Staged", out
    assert controller.page(ROOT_PAGE)["SelfUpdateStatus"] == "Pending" and not host.exists(MARKER), out
    # With room again the same deploy installs the package.
    status, out = tamsel(host, "-deploy")
    assert status == 0 and "Tamsel will now exit for self-update" in out and installed(host), out


# A package whose install holds in its %pre until the test lets it go: the agent is killed while rpm,
# in a process group of its own, is still at work on it.
# One of them prints from a shell once let go, as a scriptlet does; a shell that fails fails the install.
RELEASE = "/tmp/release-package"
HELD_PRE = "%%pre -p <lua>\nio.open(\"%s\"):read(\"l\")\n" % RELEASE
PRINTING = "assert(os.execute(\"for i in 1 2 3 4 5 6 7 8; do echo preparing the next version; done\"))\n"
HELD_VERSIONS = {"quiet": ("9.3", HELD_PRE), "printing": ("9.4", HELD_PRE + PRINTING)}


@pytest.fixture(scope="module")
def held_packages(tmp_path_factory):
    work = tmp_path_factory.mktemp("heldupdate")
    made = {}
    with keyring(KEYRING) as home:
        for kind, (version, pre) in HELD_VERSIONS.items():
            made[kind] = build_package(work, home, version, pre)
            tool(["rpmsign", "--define", "__gpg /usr/bin/gpg", "--define", "_gpg_name " + TRUSTED_SIGNER,
                  "--addsign", str(made[kind])], home)
    return made


def release_package(host):
    assert host.run(["sh", "-c", "echo go > " + RELEASE]).returncode == 0


def package_install_pids(host):
    return [words[0] for words in (line.split() for line in host.run(["ps", "-eo", "pid,args"]).stdout.splitlines())
            if len(words) > 2 and os.path.basename(words[1]) == "rpm" and words[2] == "-U"]


def agent_pids(host):
    return host.run(["pgrep", "-x", "tamsel"]).stdout.split()


WAITING_FOR_PACKAGE = "Waiting for the package tool to finish installing Tamsel"


@pytest.mark.parametrize("rpm_killed, kind", [(False, "quiet"), (False, "printing"), (True, "quiet")],
                         ids=["agent-alone", "agent-alone-printing", "rpm-too"])
def test_a_self_update_whose_agent_died_during_rpm_waits_for_rpm(staging_host, controller, held_packages, rpm_killed,
                                                                kind):
    host = staging_host
    version = HELD_VERSIONS[kind][0]
    assert host.run(["mkfifo", RELEASE]).returncode == 0
    stage_self_update(host, controller, held_packages[kind])
    agent = start_deploy(host)
    try:
        wait_for(lambda: package_install_pids(host), "rpm to install the package")
        # The agent alone dies (a scriptlet that stops it, the OOM killer); rpm goes on, held.
        assert host.run(["kill", "-9"] + agent_pids(host)).returncode == 0
        wait_for(lambda: not agent_pids(host), "the agent to end")
        if rpm_killed:
            assert host.run(["kill", "-9"] + package_install_pids(host)).returncode == 0
            wait_for(lambda: not package_install_pids(host), "rpm to end")
    finally:
        agent.kill()
        agent.wait()

    start = host.agent_logs("tamsel_*.log").count(WAITING_FOR_PACKAGE)
    status = subprocess.Popen(simhost.command(host.root, [TAMSEL_PROGRAM, "-status"],
                                              env=dict(SANITIZER_ENV, **engine_env()), speed=SPEED),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        if not rpm_killed:
            # The start waits for rpm while it lives, then judges by the package database.
            wait_for(lambda: host.agent_logs("tamsel_*.log").count(WAITING_FOR_PACKAGE) > start,
                     "the start to wait for rpm", timeout=240)
            assert status.poll() is None
            release_package(host)
        out = status.communicate(timeout=300)[0]
    finally:
        status.kill()
        status.wait()

    settings = controller.page(SETTINGS_PAGE)
    deploys = [run["run"] for run in sim_log(host) if run["run"] == "deploy"]
    assert not package_install_pids(host)
    if rpm_killed:
        assert not installed(host, version), out
        assert controller.page(ROOT_PAGE)["SelfUpdateStatus"] == "Pending", out
        assert (settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]) == \
            ("InstallFailed", "CompSecurityVerficationFailed"), out
        assert host.exists(STAGING + "/" + AGENT_PACKAGE) and deploys == []
    else:
        assert installed(host, version), out
        assert controller.page(ROOT_PAGE)["SelfUpdateStatus"] == "Completed", out
        assert deploys == ["deploy"], out
        assert not host.exists(STAGING + "/" + AGENT_PACKAGE)
    assert not host.exists(MARKER)


def test_a_self_update_whose_agent_died_at_its_record_of_rpm_never_runs_rpm(staging_host, controller, packages):
    host = staging_host
    stage_self_update(host, controller, packages["trusted"])
    # Held at its record of rpm, the agent has started rpm, which waits for that record; it dies there.
    stop = simhost.stop_before(host.root, WRITEFAIL_LIBRARY, MARKER, RECOVERY_WRITES["record of rpm"])
    deploy = start_deploy(host, env=stop)
    try:
        wait_for(lambda: simhost.stopped(host.root) is not None, "the agent held at its record of rpm")
        assert host.run(["kill", "-9", str(simhost.stopped(host.root))]).returncode == 0
        wait_for(lambda: not agent_pids(host), "the agent and the child it holds to end")
    finally:
        deploy.kill()
        deploy.wait()

    status, out = tamsel(host, "-status")
    # rpm never ran: the start settles the self-update as not installed, and nothing installs it later.
    assert status == 0 and [argv for argv in rpm_arguments(host) if "-U" in argv] == [], out
    assert not installed(host) and controller.page(ROOT_PAGE)["SelfUpdateStatus"] == "Pending", out
    settings = controller.page(SETTINGS_PAGE)
    assert (settings["RequestStatus"], settings["MessageID"].rsplit(".", 1)[-1]) == \
        ("InstallFailed", "CompSecurityVerficationFailed"), out
    assert not host.exists(MARKER)
