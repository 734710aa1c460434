"""A bundle medium for the engine road and what the simulated engine reports of it: the engine
signed with a key of the build's keystore, the bundle XML, an applicable and an inapplicable
component and the baseline database, packed as the image the controller's virtual DVD serves."""

import json
import os
import shutil
import sqlite3
import subprocess
import zipfile

MAKEENGINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "engine", "makeengine")
# Where the engine's runs find their scenario and log them, in the host.
SCENARIO = "/opt/tamsel/tmp/dramlo-sim.json"
SIM_LOG = "/opt/tamsel/tmp/dramlo-sim.jsonl"
# The queue counts an item, but its items come as a text that is no JSON: the update mode cannot be
# determined, the one mode in which the command line stages.
QUEUE_ITEMS = "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=."
# Not a JSON text at all: a JSON text that does not parse is a queue that could not be read.
NO_QUEUE = "no queue"
ISO = "/var/bundles/bundle.iso"
BASELINE_URI = "http://127.0.0.1" + ISO
APPLICABLE, INAPPLICABLE = "listed-a.KVEX", "listed-b.kvex"
DATABASE = "db/BaselineDB.pdb"
# What the engine reports of a deploy that needs a reboot to activate the component.
DEPLOYED = {"exit": 1, "install_details": {
    "IsInstallerSuccess": "true", "NodeReturnCode": 1, "ComponentCount": 1,
    "components": [{"ComponentName": APPLICABLE, "ComponentDescription": "Listed A", "InstalledVersion": "2.0",
                    "PreviousVersion": "1.0", "IsComponentSuccess": "true",
                    "ComponentReturnCode": "SuccessRebootRequired", "ResultCode": 1}]}}


class Engine:
    """An engine build: the key that signs what vouches for its files, its program, those files."""

    def __init__(self, older, key, program, signature_files):
        self.older, self.key, self.program, self.signature_files = older, key, program, signature_files

    def __repr__(self):
        return "older" if self.older else "newer"


NEWER = Engine(False, "NEWOstrel5.key", "x64/dramlo_bin_x64",
               ("dramlo_aggr_linux64.hash", "dramlo_aggr_linux64.compsig"))
OLDER = Engine(True, "Ostrel5.key", "x64/ulvaandramlo_bin_x64", ("dramlo_linux64.hash", "dramlo_linux64.compsig"))


def engine_env():
    return {"DRAMLO_SIM_SCENARIO": SCENARIO, "DRAMLO_SIM_LOG": SIM_LOG}


def hide_queue_items(control):
    """Puts the agent in the engine road's update mode; control sends one request to the simulated
    controller."""
    control(op="set", key="update_tasks", value={"t0": {"State": "Pending"}})
    control(op="fault", name="redfish", path=QUEUE_ITEMS, status=200, body=NO_QUEUE, count=0)


def empty_queue(control):
    """Takes the agent off the engine road: the controller's queue is empty and readable again (every
    armed fault is cleared)."""
    control(op="clear_faults")
    control(op="set", key="update_tasks", value={})


def write_baseline_database(path):
    """The bundle's database in the persistence schema: the applicable package is found by the
    engine's self-discovery (a "dev:" key), the other one by its inventory."""
    path.parent.mkdir()
    with sqlite3.connect(str(path)) as db:
        db.executescript(
            "CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER, component_file_name_h_STRING TEXT);"
            "CREATE TABLE CSWKey (attachable_id_h_LONGLONG INTEGER, sw_key_expected_path_h_STRING TEXT);"
            "INSERT INTO CComponent VALUES (1, '%s'), (2, '%s');"
            "INSERT INTO CSWKey VALUES (1, 'dev:sd:0'), (2, 'firmware:disk');" % (APPLICABLE, INAPPLICABLE))
    db.close()


def lay_out_bundle(tree, engine, private_keys):
    """The medium's tree (a pathlib path): the engine with what vouches for it, the bundle XML, two
    components and the baseline database. private_keys is the build's private keystore."""
    packages = tree / "packages"
    subprocess.run([MAKEENGINE, str(packages), "--key", os.path.join(private_keys, engine.key)]
                   + ["--older"] * engine.older, check=True)
    (packages / "assets" / "signature").mkdir(parents=True)
    for name in engine.signature_files:
        shutil.move(str(packages / name), str(packages / "assets" / "signature" / name))
    (packages / "bp001.xml").write_text('<bundle><version value="26.12.00" revision="A01"/></bundle>\n')
    for name in (APPLICABLE, INAPPLICABLE):
        shutil.copy(os.path.join(private_keys, "components", name), str(packages / name))
    write_baseline_database(packages / DATABASE)


def write_iso(image, tree):
    """The image the virtual DVD serves (a path on the build machine): a zip archive of the tree."""
    os.makedirs(os.path.dirname(image), exist_ok=True)
    with zipfile.ZipFile(image, "w") as iso:
        for path in sorted(tree.rglob("*")):
            iso.write(str(path), str(path.relative_to(tree)))


def scenario(**runs):
    """The engine's scenario file: what its runs (stage, deploy, verify) report, without pauses
    between statuses."""
    return json.dumps({name: dict({"interval": 0}, **run) for name, run in runs.items()})


def one_component_runs(**runs):
    """The scenario in which staging finds the applicable component and, after its install and the
    reboot, verification finds nothing left to install; runs adds or replaces runs."""
    inventory = [{"filename": INAPPLICABLE, "name": "Listed B", "version": "1.0"}]
    needs_install = [{"filename": APPLICABLE, "name": "Listed A", "version": "2.0", "installedversion": "1.0"}]
    return scenario(**dict({"stage": {"report": {"needs_install": needs_install, "inventory": inventory}},
                            "verify": {"report": {"needs_install": [], "inventory": inventory}}}, **runs))
