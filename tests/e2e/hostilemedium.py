"""A hostile bundle medium and engine for the engine road. The medium is the offline road's directory
tree, which can carry links: links out of it, names with "..", tampered or missing files. The
engine is a verified one whose run floods, echoes its standard input, hands over a FIFO as its
progress file or crashes, or whose program is swapped after the stage. Each builder changes the
host (and the controller) before the command."""

import json
import os
import pathlib
import re
import shutil

from enginebundle import APPLICABLE, BASELINE_URI, DEPLOYED, NEWER, SCENARIO, engine_env, hide_queue_items, \
    lay_out_bundle, one_component_runs, scenario
from test_service import SETTINGS_PAGE, TAMSEL
from test_stage import PRIVATE_KEYS
from test_verify import SPEED, on_demand

MEDIUM = "/mnt/boot"
PACKAGES = MEDIUM + "/packages"
STAGING = "/opt/tamsel/tmp/stagingdirectory"
# The agent's private store: what a link on the medium points the copy at.
STORE = "/opt/tamsel/data"
SECRET_RECORD = "secret-record"
ELSEWHERE = "/opt/elsewhere"
ENGINE_PROGRAM = "/x64/dramlo_bin_x64"
# A swapped engine program leaves this behind when it runs.
SWAPPED_RAN = "/opt/tamsel/tmp/swapped-ran"
FLOOD = 8 * 1024 * 1024
# The engine's key, as an echo of its standard input would show it.
KEY = re.compile(r"\b[0-9a-fA-F]{32}\b")


def lay_out_offline_medium(host, controller):
    """An on-demand agent on the offline road, the bundle laid out as its boot medium, and a record
    in the agent's store for a link on the medium to reach for."""
    on_demand(host)
    lay_out_bundle(pathlib.Path(host.path(MEDIUM)), NEWER, PRIVATE_KEYS)
    result = host.run([TAMSEL, "-set", "baselineuri=" + BASELINE_URI], speed=SPEED)
    assert result.returncode == 0, result.stdout
    hide_queue_items(controller.control)
    controller.control(op="patch", path=SETTINGS_PAGE, body={"OperationMode": "Offline"})
    host.write(STORE + "/" + SECRET_RECORD, "private\n")


def offline_env():
    """What a command on the offline road runs with."""
    return dict(engine_env(), TARNEL="1")


# -- the medium ------------------------------------------------------------------------------------------

def link(host, path, target):
    """A link on the medium to an in-host path."""
    os.symlink(target, host.path(path))


def direct_deploy(controller, names):
    controller.control(op="patch", path=SETTINGS_PAGE, body={
        "DirectDeploy": True, "InstallSet": [{"InstallComponent": name} for name in names]})


def conf_link(host, controller):
    link(host, PACKAGES + "/" + APPLICABLE + "_conf", STORE)


def whole_set_conf_link(host, controller):
    direct_deploy(controller, [APPLICABLE])
    link(host, PACKAGES + "/other_conf", STORE)


def engine_folder_link(host, controller):
    shutil.move(host.path(PACKAGES + "/x64"), host.path(ELSEWHERE))
    link(host, PACKAGES + "/x64", ELSEWHERE)


def tamper(name):
    def prepare(host, controller):
        with open(host.path(PACKAGES + "/" + name), "a") as f:
            f.write("tampered\n")
    return prepare


def needs_install(filename):
    """The engine's stage lists a component by this file name."""
    def prepare(host, controller):
        host.write(SCENARIO, scenario(stage={"report": {"needs_install": [
            {"filename": filename, "name": "Listed", "version": "2.0", "installedversion": "1.0"}],
            "inventory": []}}))
    return prepare


def component_link(host, controller):
    shutil.move(host.path(PACKAGES + "/" + APPLICABLE), host.path(MEDIUM + "/elsewhere.KVEX"))
    link(host, PACKAGES + "/" + APPLICABLE, MEDIUM + "/elsewhere.KVEX")


def install_set(names):
    def prepare(host, controller):
        direct_deploy(controller, names)
    return prepare


# -- the engine ------------------------------------------------------------------------------------------

def swap_program(directory):
    """The engine program in the directory replaced by one that marks that it ran."""
    def prepare(host, controller=None):
        program = directory + ENGINE_PROGRAM
        host.write(program, "#!/bin/sh\ntouch %s\necho Dramlo 9.0\n" % SWAPPED_RAN)
        host.run(["chmod", "755", program])
    return prepare


# What a hostile engine run does beside its report.
HOSTILE_RUNS = {
    "8 MiB of output": {"flood": FLOOD},
    "echo of stdin": {"echo_input": True},
    "FIFO progress file": {"statuses": [{"status_code": "R.1.0.A"}] * 2, "interval": 30, "progress_fifo": True},
    "crash": {"crash": True},
}


def hostile_runs(operation, hostile):
    """The scenario in which one component is staged and deployed, the run of the operation (stage
    or deploy) doing what the hostile run does too."""
    runs = json.loads(one_component_runs(deploy=DEPLOYED))
    runs[operation].update(hostile)
    return json.dumps(runs)
