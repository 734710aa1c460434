"""The simulated update engine in a simulated host, and what the agent does with it: the engine's
runs and reports, the engine logs the agent uploads to the controller's BLOB store at the end of a
failed run, and the refusal of the queued deploy while the engine's service runs."""

import json
import os
import subprocess
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from enginebundle import MAKEENGINE, SCENARIO, SIM_LOG, engine_env
from test_queued import SETTINGS_PAGE, SPEED, TAMSEL, installs, one_component, patches, tamsel
from test_service import wait_for

ENGINE = "/opt/tamsel/tmp/engine"
APP_DIR = "/opt/tamsel/bin"
KEY = "00112233445566778899aabbccddeeff"
CHUNK = 15280


def make_engine(host, **scenario):
    subprocess.run([MAKEENGINE, host.path(ENGINE), "--collector-to", host.path(APP_DIR)], check=True)
    host.write(SCENARIO, json.dumps(scenario))


def sim_log(host):
    if not host.exists(SIM_LOG):
        return []
    return [json.loads(line) for line in host.read(SIM_LOG).splitlines() if line]


def encrypt(text, key=KEY):
    """The agent's input-file form: a block of pad values, the text, the pad, AES-128-CBC with a zero IV."""
    body = text.encode("iso-8859-1")
    pad = (16 - len(body) % 16) % 16
    plain = bytes([pad]) * 16 + body + bytes([pad]) * pad
    encryptor = Cipher(algorithms.AES(bytes.fromhex(key)), modes.CBC(bytes(16))).encryptor()
    return (encryptor.update(plain) + encryptor.finalize()).hex()


def archive_bytes(size):
    return bytes((i * 7 + i // 251) & 0xFF for i in range(size))


def test_the_simulated_engine_reports_what_its_scenario_says(host):
    report = {"needs_install": [{"filename": "fw-a.zip", "name": "Fw A", "typeofcomponent": "Firmware",
                                 "version": "2.0", "installedversion": "1.0", "reboot_required": "Yes"}],
              "failed_dependencies": [{"filename": "x", "name": "X", "version": "1", "reason": "why"}]}
    statuses = [{"status_code": "R.1.0.A"}, {"status_code": "R.1.0.B", "status_args": ["a", "b"], "error": "E42"}]
    make_engine(host, version="7.4", stage={"report": report, "statuses": statuses, "interval": 0, "exit": 3})
    program = ENGINE + "/x64/dramlo_bin_x64"
    cwd = "cd %s/x64 && " % ENGINE
    version = host.run(cwd + program + " -v", env=engine_env())
    assert (version.returncode, version.stdout) == (0, "Dramlo 7.4\n")

    text = "SILENT=YES\nSOURCEPATH=%s\nREPORTDIR=%s\n\n[TARGETS]\nHOST=localhost\nOSTREL_USERNAME=root\n" \
           "OSTREL_PASSWORD=secret\n[END]" % (ENGINE, ENGINE)
    host.write(ENGINE + "/stageinputfile.txt", encrypt(text))
    started = time.time()
    staged = host.run(cwd + "DRAMLO_ROOT=%s %s -overridedb -inputfileenc %s/stageinputfile.txt" % (ENGINE, program, ENGINE),
                      env=engine_env(), input=KEY + "\n")
    assert staged.returncode == 3, staged.stderr
    assert "secret" not in staged.stdout + staged.stderr
    [reports] = [n for n in os.listdir(host.path(ENGINE)) if n.startswith("Dramlo_Combined_Report_")]
    xml = host.read(ENGINE + "/" + reports)
    assert "<filename>fw-a.zip</filename>" in xml and "<failed_dependency>why</failed_dependency>" in xml
    assert "<has_failed_dependencies>true</has_failed_dependencies>" in xml
    # One file, renamed over for each status, each time with a later modification time.
    [details] = os.listdir(host.path("/var/log/dramlo"))
    assert os.stat(host.path("/var/log/dramlo/" + details)).st_mtime >= started + 1
    progress = host.read("/var/log/dramlo/" + details)
    assert "<status_code>R.1.0.B</status_code>" in progress and "<status_args>a,b</status_args>" in progress

    wrong_key = host.run(cwd + program + " -overridedb -inputfileenc %s/stageinputfile.txt" % ENGINE,
                         env=dict(engine_env(), DRAMLO_ROOT=ENGINE), input="ff" * 16 + "\n")
    assert wrong_key.returncode == 254
    no_override = host.run(cwd + program + " -inputfileenc %s/stageinputfile.txt" % ENGINE,
                           env=dict(engine_env(), DRAMLO_ROOT=ENGINE), input=KEY + "\n")
    assert no_override.returncode == 254
    runs = sim_log(host)
    assert [r["run"] for r in runs] == ["version", "stage", "stage", "stage"]
    assert "refused" in runs[3]
    assert runs[1]["keys"]["OSTREL_PASSWORD"] == "<********>" and runs[1]["keys"]["SILENT"] == "YES"
    assert runs[1]["root"] == ENGINE and runs[1]["cwd"] == ENGINE + "/x64"
    assert runs[2]["decrypted"] is False
    assert "secret" not in host.read(SIM_LOG)


def test_a_failed_run_in_tarnel_mode_uploads_the_engine_logs(host, controller):
    make_engine(host, gatherlogs={"size": 40000})
    result = host.run([TAMSEL, "-deploy"], env=dict(engine_env(), TARNEL="1"), speed=SPEED, timeout=300)
    assert result.returncode != 0
    [collected] = [r for r in sim_log(host) if r["run"] == "gatherlogs"]
    assert (collected["cwd"], collected["argv"]) == (APP_DIR, ["-tamsellogs"])
    blobs = {o["key"]: bytes.fromhex(o["data"]) for o in controller.control(op="blobs", namespace="tmp")["objects"]}
    assert blobs["FWU_DRAMLODETAILLOG_NCHUNKS"] == b"3"
    chunks = [blobs["FWU_DRAMLODETAILLOG_CHUNK%d" % i] for i in range(3)]
    assert [len(c) for c in chunks] == [CHUNK, CHUNK, 40000 - 2 * CHUNK]
    assert b"".join(chunks) == archive_bytes(40000)
    # Neither the archive nor a scratch file stays behind, and nothing went through /tmp.
    assert [n for n in os.listdir(host.path(APP_DIR)) if "Logs" in n] == []
    assert not host.exists("/tmp/chunknumber") and not host.exists("/opt/tamsel/tmp/chunknumber")
    assert controller.refusals() == []


def test_a_running_engine_service_refuses_the_queued_deploy(host, controller):
    make_engine(host)
    one_component(host, controller)
    host.run("setsid %s/x64/dramlo_service_x64 > /dev/null 2>&1 < /dev/null &" % ENGINE, env=engine_env())
    # The service is started in the background: it is listed once it runs.
    wait_for(lambda: "dramlo_service_x64" in host.run(["ps"]).stdout.split(), "the engine service")
    result = tamsel(host, "-deploy", speed=SPEED)
    assert result.returncode != 0
    assert "An instance of Dramlo is already running. Deployment not allowed" in result.stdout
    assert patches(host, "U1") == [] and installs(host) == []
    published = [m.get("MessageID", "") for m in controller.page(SETTINGS_PAGE).get("AdditionalMessageIDs", [])]
    assert any(m.endswith("DramloRunningInstanceFound") for m in published), published
