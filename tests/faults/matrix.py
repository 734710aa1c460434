"""The fault matrix: every command that reaches the controller, every fault switch of the simulated
controller at every request of that command, one fault a case, each on a fresh simulated host.

A command is one row of COMMANDS. Where its requests fall, and what it changes, is learned from
clean runs of the same command (two, on two hosts), and each case arms its fault by the request's
command and the number of like requests before it."""

import collections
import concurrent.futures
import fcntl
import glob
import hashlib
import itertools
import json
import os
import pathlib
import re
import shutil
import sqlite3
import tempfile

import simhost
from e2e_conftest import AGENT, BUILD, Controller, Host
from enginebundle import BASELINE_URI, ISO, NEWER, SCENARIO as ENGINE_SCENARIO, engine_env, hide_queue_items, \
    lay_out_bundle, one_component_runs, write_iso
from test_engine import sim_log
from test_queued import QUEUE, ROOT_PAGE, SETTINGS_PAGE, TAMSEL, one_component
from test_service import stored

USER = "faultadmin"
PASSWORD = "Fault-Pa55-w0rd"
# High security: every command logs in with the stored credentials, so the login steps are hit too.
SCENARIO = {"security_state": 4, "users": {USER: {"password": PASSWORD}}}
SPEED = 20
# Wall-clock seconds a command may take under a fault; one that hangs fails its case.
RUN_TIMEOUT = 240
VITAL = "/opt/tamsel/vital"
METADATA = VITAL + "/tamsel.pdb"
PAGES = (ROOT_PAGE, SETTINGS_PAGE, ROOT_PAGE + "systeminventory/", ROOT_PAGE + "tasksettings/")
# What the agent logs in with: lost by no command but one that clears it.
CREDENTIALS = ("store:CTamselOstrelDetails/username", "store:CTamselOstrelDetails/password", "file:tamsel_aes")
# The controller's own input file holds the password the test gave it.
SCENARIO_FILE = os.path.join("sim", "scenario.json")
# The store's mark of writes the controller has yet to get: a command that could not reach the
# controller may clear it, so that a later one syncs.
SYNC_MARK = "/isWriteSynced"
# A time the agent writes: each run writes its own.
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")
# A last operation time no command writes. Each command's clock is faked from its own start, so its
# whole-second time can equal the one the command before it left; an unchanged value is not sent,
# and every request after it would move up one place in the plan.
PAST_OPERATION_TIME = "2000-01-01T00:00:00Z"
SUMMARY_ROW = "%-22s %-18s %6s %9s"
# Clean runs learned at once, each on its own host: every worker of a parallel run waits for the
# plan, so as many as there are workers (at least six); and at most CLEAN_RUNS of one command.
LEARNERS = max(6, int(os.environ.get("PYTEST_XDIST_WORKER_COUNT", "0")))
CLEAN_RUNS = 4

# Fills a host's file system at a chosen write; a clean run lists the paths it writes with it.
WRITEFAIL_LIBRARY = os.path.join(BUILD, "sim", "fullfs", "writefail.so")

CMD_MASK = 0x7FFF
CMD_CERTIFICATE = 0x0140
CMD_LOGIN = 0x0078
SEQ_LOGIN = 0xFF05
CMD_CERTIFICATE_LOGIN = 0x014A
CMD_REPOSITORY = 0x0129
CMD_BLOB = 0x011C
CMD_RECORDER = 0x0000
FLAG_ENCRYPTED = 0x01


# -- the commands ----------------------------------------------------------------------------------------

def run(host, *args, env=None):
    return host.run([TAMSEL] + list(args), env=env, speed=SPEED, timeout=RUN_TIMEOUT)


def ran(host, *args, env=None):
    result = run(host, *args, env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


IMPORTED = "/tmp/in.dat"


def settings_to_import(host, controller):
    ran(host, "-exportconfig", IMPORTED)
    ran(host, "-set", "pollingintervalinminutes=9")


def staging_from_a_medium(host, controller):
    """The engine road: a bundle medium as the baseline, whose engine stages one component."""
    with tempfile.TemporaryDirectory() as tree:
        lay_out_bundle(pathlib.Path(tree), NEWER, os.path.join(BUILD, "keystore", "private"))
        write_iso(host.path(ISO), pathlib.Path(tree))
    ran(host, "-set", "baselineuri=" + BASELINE_URI)
    hide_queue_items(controller.control)
    host.write(ENGINE_SCENARIO, one_component_runs())


# env: what the command's runs need beyond the host's own environment (the engine's scenario).
Row = collections.namedtuple("Row", "argv setup env", defaults=(None,))

# name -> the command line, and what it needs on the host and controller beyond the common start.
COMMANDS = {
    "status": Row(["-status"], None),
    "version": Row(["-version"], None),
    "set": Row(["-set", "pollingintervalinminutes=9"], None),
    "verify": Row(["-verify"], None),
    "clearstaging": Row(["-clearstaging"], None),
    "exportconfig": Row(["-exportconfig", "/tmp/out.dat"], None),
    "importconfig": Row(["-importconfig", IMPORTED], settings_to_import),
    "register": Row(["-register"], None),
    "deregister": Row(["-deregister"], None),
    "deploy": Row(["-deploy"], one_component),
    "deployreboot": Row(["-deployreboot"], None),
    "stage": Row(["-stage"], None),
    "activate": Row(["-activate", "force"], None),
    "start": Row(["-start"], None),
    "stop": Row(["-stop"], None),
    "isselfupdate": Row(["-isselfupdate"], None),
    "help": Row(["-help"], None),
    "importconfigfrombundra": Row(["-importconfigfrombundra"], None),
    "clearcertificate": Row(["-clearcertificate"], None),
    "clearostrelcreds": Row(["-clearostrelcreds"], None),
}


# Rows that only the host's faults take (the controller's faults leave the engine road to the
# engine's own tests); learned with the others.
def report_refused(host, controller):
    """The queue's component, installed; every attempt at its report is refused, so its result is kept
    on the host."""
    one_component(host, controller)
    controller.control(op="fault", name="redfish", method="PATCH", path=QUEUE + "U1/", state="Complete",
                       status=500, count=0)


HOST_FAULT_ROWS = {"stage-medium": Row(["-stage"], staging_from_a_medium, engine_env()),
                   "deploy-unreported": Row(["-deploy"], report_refused)}
ROWS = dict(COMMANDS, **HOST_FAULT_ROWS)


def run_row(host, name, env=None, rows=ROWS):
    """The row's command, with its environment and env."""
    row = rows[name]
    return run(host, *row.argv, env=dict(row.env or {}, **(env or {})))


def prepare(host, controller, name, rows=ROWS):
    """The common start (credentials stored, which registers the agent; the mode on demand), then
    the row's own."""
    # Without the daemon script the registration starts no service, and on demand no command asks
    # for one: the command is the controller's only client.
    os.unlink(host.path("/opt/tamsel/bin/tamseld.sh"))
    ran(host, "-set", "ostrelusername=" + USER, "ostrelpassword=" + PASSWORD)
    controller.control(op="patch", path=ROOT_PAGE, body={"Mode": "ondemand"})
    setup = rows[name].setup
    if setup:
        setup(host, controller)
    controller.control(op="patch", path=ROOT_PAGE, body={"LastOperationTime": PAST_OPERATION_TIME})


# -- what the host and the controller hold ---------------------------------------------------------------

def flatten(value, prefix, into):
    if isinstance(value, dict):
        for key, member in value.items():
            flatten(member, prefix + "/" + key, into)
    else:
        into[prefix] = json.dumps(value, sort_keys=True) if isinstance(value, list) else value
    return into


def metadata_rows(path):
    """Each table of the metadata database as its sorted rows; a damaged database fails. Read from a
    copy (its journals with it): the library resolves the links of its path, so a path that reaches
    into a host's own mounts would lead it to the build machine's directory."""
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, os.path.basename(path))
        for suffix in ("", "-journal", "-wal"):
            if os.path.exists(path + suffix):
                shutil.copyfile(path + suffix, copy + suffix)
        db = sqlite3.connect("file:%s?mode=ro" % copy, uri=True)
        try:
            assert db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "the metadata database is damaged"
            tables = [row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
            return {"pdb:" + table: repr(sorted(map(repr, db.execute('SELECT * FROM "%s"' % table))))
                    for table in tables}
        finally:
            db.close()


def snapshot(host, controller):
    """Every store file (each must parse), the metadata database, the agent's pages and the queue,
    as one flat dict of key path -> value."""
    flat = {}
    vital = host.path(VITAL)
    for name in sorted(os.listdir(vital)):
        path = os.path.join(vital, name)
        with open(path, "rb") as f:
            data = f.read()
        if name.endswith(".json"):
            try:
                store = json.loads(data)
            except ValueError as error:
                raise AssertionError("store file %s does not parse: %s" % (name, error)) from None
            assert isinstance(store, dict), name
            flatten(store, "store:" + name[:-len(".json")], flat)
        elif not name.endswith(".lock"):
            flat["file:" + name] = hashlib.sha256(data).hexdigest()
    if host.exists(METADATA):
        flat.update(metadata_rows(host.path(METADATA)))
    for path in PAGES:
        flatten(controller.page(path), "page:" + path, flat)
    queue = controller.control(op="resource", path=QUEUE)["resource"] or {}
    for member in queue.get("Members", []):
        flatten(controller.page(member["@odata.id"]), "task:" + member["@odata.id"], flat)
    return flat


def files_holding(root, secret):
    """Files below the host root whose bytes hold the secret, but for the controller's scenario."""
    found = []
    needle = secret.encode()
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            if os.path.islink(path) or not os.path.isfile(path) or os.path.relpath(path, root) == SCENARIO_FILE:
                continue
            with open(path, "rb") as f:
                if needle in f.read():
                    found.append(os.path.relpath(path, root))
    return found


# -- the store and the pages agree --------------------------------------------------------------------

# Store keys and the page members they mirror, which must agree once a command has ended or recovered.
AGREEING = {"CTamselData": (ROOT_PAGE, ("ServiceState", "Mode", "PollingIntervalInMinutes", "OperationRequestor",
                                        "StagingDirectory")),
            "CTamselSettingsData": (SETTINGS_PAGE, ("RequestStatus", "MessageID", "EnableOstrelQueuedUpdates",
                                                    "OperationMode"))}


def assert_store_and_pages_agree(host, controller, learned=None):
    """The store and the pages agree, where a clean run of the command (if given) leaves them agreeing;
    returns the snapshot of both."""
    flat = snapshot(host, controller)       # every store file parses, the metadata database is whole
    for name, (path, keys) in AGREEING.items():
        if learned:
            clean = learned["after"]
            keys = [key for key in keys if "store:%s/%s" % (name, key) in clean
                    and clean["store:%s/%s" % (name, key)] == clean.get("page:%s/%s" % (path, key))]
        if not keys:
            continue
        kept, shown = stored(host, name), controller.page(path)
        assert {key: kept.get(key) for key in keys} == {key: shown.get(key) for key in keys}, name
    assert files_holding(host.root, PASSWORD) == [], "the password was written in the clear"
    return flat


# -- learning where the requests fall --------------------------------------------------------------------

class Logs:
    """The controller's logs from a mark on: the request log's packets and the Redfish requests."""

    def __init__(self, host):
        self.host = host
        self.mark = self._lines()

    def _read(self, name):
        # Whole lines only, from one read to the end: the controller may be writing the last one, and
        # a file read line by line may give that line's head, then its tail as a line of its own.
        with open(self.host.path("/run/simhost/" + name)) as f:
            text = f.read()
        return [json.loads(line) for line in text[:text.rfind("\n") + 1].splitlines() if line.strip()]

    def _lines(self):
        return len(self._read("controller-requests.jsonl")), len(self._read("controller-redfish.jsonl"))

    def packets(self):
        return [e for e in self._read("controller-requests.jsonl")[self.mark[0]:] if "refused" not in e]

    def requests(self):
        """The packets the host sent, each with whether its answer was protected."""
        packets = self.packets()
        sent = []
        for number, entry in enumerate(packets):
            if entry["dir"] != "in":
                continue
            answer = next((e for e in packets[number + 1:] if e["conn"] == entry["conn"] and e["dir"] == "out"), None)
            sent.append({"cmd": entry["cmd"], "seq": entry["seq"], "conn": entry["conn"],
                         "protected": bool(answer and answer["flags"] & FLAG_ENCRYPTED)})
        return sent

    def redfish(self):
        return [(e["method"], e["path"]) for e in self._read("controller-redfish.jsonl")[self.mark[1]:]]


def clean_run(name, rows=ROWS):
    """One fault-free run of the command on a host of its own: its requests and the engine's runs."""
    root = simhost.create(simhost.new_root("clean-"), AGENT)
    try:
        simhost.start(root)
        simhost.start_controller(root, SCENARIO)
        host = Host(root)
        controller = Controller(host)
        prepare(host, controller, name, rows)
        before = snapshot(host, controller)
        logs, engine_runs = Logs(host), len(sim_log(host))
        result = run_row(host, name, env=simhost.full_at(root, WRITEFAIL_LIBRARY, "/"), rows=rows)
        return {"returncode": result.returncode, "output": result.stdout, "requests": logs.requests(),
                "redfish": logs.redfish(), "phases": [r["run"] for r in sim_log(host)[engine_runs:]],
                "writes": simhost.written(root), "before": before, "after": snapshot(host, controller)}
    finally:
        simhost.remove(root)


def shape(run):
    """What must repeat for a case to be placed: faults are placed by command and count, so the
    count of each command (the event recorder's thread sends its packets in between the others at
    its own pace), the Redfish requests and the engine's runs in order."""
    return collections.Counter(r["cmd"] for r in run["requests"]), run["redfish"], run["phases"]


def learn(first, second):
    """What the cases of one command need, from two clean runs that agree: its requests, the paths
    of its writes, which values it changes, and which of those are volatile (changed in one run only, or to values of
    their own, as a time). Values of a host of its own, an encrypted password, are neither."""
    keys = set(first["after"]) | set(first["before"])

    def changes(run):
        return {key: run["after"].get(key) for key in keys if run["before"].get(key) != run["after"].get(key)}

    one, two = changes(first), changes(second)
    volatile = {key for key in set(one) | set(two) if key not in one or key not in two or one[key] != two[key]}
    return {"returncode": first["returncode"], "output": first["output"], "requests": first["requests"],
            "redfish": first["redfish"], "phases": first["phases"], "writes": first["writes"],
            "after": first["after"],
            "volatile": sorted(volatile), "changed": sorted(set(one) | set(two))}


def agreeing(name, pool, rows):
    """Two clean runs of the command that sent the same requests. Now and then a run takes a branch
    of its own (one write more), so a third run may be needed."""
    runs = [future.result() for future in [pool.submit(clean_run, name, rows) for _ in range(2)]]
    while True:
        for first, second in itertools.combinations(runs, 2):
            if shape(first) == shape(second):
                return learn(first, second)
        assert len(runs) < CLEAN_RUNS, "%d clean runs of %s sent different requests: no case could be placed" \
            % (len(runs), name)
        runs.append(clean_run(name, rows))


def learn_all(rows):
    with concurrent.futures.ThreadPoolExecutor(LEARNERS) as pool, \
            concurrent.futures.ThreadPoolExecutor(len(rows)) as commands:
        learned = {name: commands.submit(agreeing, name, pool, rows) for name in rows}
        return {name: future.result() for name, future in learned.items()}


def _plan_path(kind):
    # One plan per test run: the workers of a parallel run are children of the same process.
    owner = os.getppid() if "PYTEST_XDIST_WORKER" in os.environ else os.getpid()
    return os.path.join(simhost.hosts_dir(), "faults-plan-%d-%s.json" % (owner, kind))


def plan(rows=ROWS, kind="commands"):
    """The learned plan of every command of rows, made by the first worker of a run and read by the
    others."""
    path = _plan_path(kind)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(path):
            learned = learn_all(rows)
            with open(path + ".new", "w") as f:
                json.dump(learned, f)
            os.rename(path + ".new", path)
        with open(path) as f:
            return json.load(f)


def forget_plan():
    for path in glob.glob(_plan_path("*") + "*"):
        os.unlink(path)


# -- the cases -------------------------------------------------------------------------------------------

# Faults that act on the answer of one request, with the settings they take, and which requests they
# can act on.
PACKET_FAULTS = {
    "no_answer": ({}, None),
    "wrong_sequence": ({"count": 3}, None),
    "error_response": ({}, None),
    "command_status": ({}, None),
    "runt": ({}, None),
    "short_packet": ({}, None),
    "oversize": ({}, None),
    "drop_connection": ({}, None),
    "cut": ({}, None),
    "corrupt_tag": ({}, lambda r: r["protected"]),
    "corrupt_signature": ({}, lambda r: r["cmd"] & CMD_MASK == CMD_CERTIFICATE),
    "unprintable_token": ({}, lambda r: (r["cmd"] & CMD_MASK, r["seq"]) == (CMD_LOGIN, SEQ_LOGIN)
                          or r["cmd"] & CMD_MASK == CMD_CERTIFICATE_LOGIN),
    "long_chunk": ({}, lambda r: r["cmd"] & CMD_MASK == CMD_REPOSITORY),
}
CONNECTION_FAULTS = ("busy", "denied")
# Faults of the node files, which act once armed: the command finds no node from its start.
NODE_FAULTS = ("no_nodes",)
# Faults of one Redfish request: an answer put in place of the controller's (a server error, a
# redirect), or the connection dropped instead of an answer.
REDFISH_FAULTS = {"http500": {"name": "redfish", "status": 500}, "http308": {"name": "redfish", "status": 308},
                  "redfish_drop": {"name": "redfish_drop"}}

Case = collections.namedtuple("Case", "id command fault spec")

# Lasting read faults: every attempt of one command at one of the agent's pages or the task queue fails.
LASTING_READ_FAULTS = {"lasting500": 500, "lasting401": 401}
LASTING_READ_PATHS = tuple(page.lower().rstrip("/") for page in PAGES) + ("/redfish/v1/updateservice/updatetaskqueue",)


def lasting_read_cases(name, redfish):
    paths = sorted({path.split("?")[0].lower().rstrip("/") for method, path in redfish if method == "GET"})
    for fault, status in LASTING_READ_FAULTS.items():
        for path in (p for p in paths if p in LASTING_READ_PATHS):
            spec = {"name": "redfish", "method": "GET", "path": path + "/", "status": status, "count": 0}
            yield Case("%s-%s-%s" % (name, fault, path.rsplit("/", 1)[-1]), name, fault, spec)


def packet_cases(name, requests):
    for fault, (settings, applies) in PACKET_FAULTS.items():
        seen = collections.Counter()
        for index, request in enumerate(requests):
            if applies and not applies(request):
                continue
            cmd = request["cmd"] & CMD_MASK
            spec = dict(settings, name=fault, cmd=cmd, skip=seen[cmd])
            if fault == "unprintable_token":
                spec["seq"] = request["seq"]
            seen[cmd] += 1
            yield Case("%s-%s-%03d-%04x" % (name, fault, index, cmd), name, fault, spec)


def cases(learned):
    """Every case, in a fixed order."""
    found = []
    for name in COMMANDS:
        requests = learned[name]["requests"]
        found.extend(packet_cases(name, requests))
        found.extend(Case("%s-%s" % (name, fault), name, fault, {"name": fault}) for fault in NODE_FAULTS)
        connections = sorted({r["conn"] for r in requests})
        for fault in CONNECTION_FAULTS:
            found.extend(Case("%s-%s-c%02d" % (name, fault, index), name, fault, {"name": fault, "skip": index})
                         for index in range(len(connections)))
        for fault, spec in REDFISH_FAULTS.items():
            found.extend(Case("%s-%s-%03d-%s" % (name, fault, index, method), name, fault, dict(spec, skip=index))
                         for index, (method, _) in enumerate(learned[name]["redfish"]))
        found.extend(lasting_read_cases(name, learned[name]["redfish"]))
    return found


# Lasting faults: every attempt of one write the command makes is refused, for the whole command.
LASTING_COMMANDS = ("set", "importconfig", "importconfigfrombundra")
LASTING_FAULT = "lasting_http500"
WRITE_METHODS = ("PUT", "PATCH", "POST")


def lasting_spec(method, path):
    """The fault that refuses every request of the method to the path (500) for as long as it stays."""
    return {"name": "redfish", "status": 500, "method": method, "path": path, "count": 0}


def lasting_cases(learned):
    """One case a write (method and path) of each command of LASTING_COMMANDS, refused on every attempt."""
    found = []
    for name in LASTING_COMMANDS:
        writes = dict.fromkeys((method, path) for method, path in learned[name]["redfish"] if method in WRITE_METHODS)
        found.extend(Case("%s-%s-%02d-%s" % (name, LASTING_FAULT, index, method), name, LASTING_FAULT,
                          lasting_spec(method, path))
                     for index, (method, path) in enumerate(writes))
    return found


def run_case(host, controller, case, learned, record_property):
    """The case's command under its fault, on a host after the common start; the checks of one case.
    The command's result."""
    for key, value in (("command", case.command), ("fault", case.fault), ("root", host.root)):
        record_property(key, value)
    prepare(host, controller, case.command)
    before = snapshot(host, controller)
    controller.control(op="fault", **case.spec)
    result = run(host, *COMMANDS[case.command].argv)
    controller.control(op="clear_faults")
    check(learned, before, snapshot(host, controller), result, host, controller)
    return result


# -- the checks of one case ------------------------------------------------------------------------------

def held(written, after):
    """Whether the controller holds what a clean run wrote. A time is written only when the agent's
    clock has moved on to another second since the last write, so any time will do."""
    if isinstance(written, str) and TIME.fullmatch(written):
        return isinstance(after, str) and TIME.fullmatch(after) is not None
    return after == written


def lost_writes(learned, after):
    """What a clean run wrote to the controller that it does not hold: page or task value -> (written,
    held)."""
    changed = set(learned["changed"]) - set(learned["volatile"])
    return {key: (learned["after"].get(key), after.get(key)) for key in sorted(changed)
            if key.split(":")[0] in ("page", "task") and not held(learned["after"].get(key), after.get(key))}


# The agent stamps its operations with the time: no value a command reports on, so a run under a
# fault may leave it as it was or write it where the clean runs did not.
CLOCK_STAMPS = ("/LastOperationTime",)


def check(learned, before, after, result, host, controller):
    """What must hold after a command ran under a fault."""
    changed, volatile = set(learned["changed"]), set(learned["volatile"])
    touched = sorted(key for key in before if key not in changed and key not in volatile
                     and not key.endswith(CLOCK_STAMPS)
                     and after.get(key) != before[key] and not (key.endswith(SYNC_MARK) and after.get(key) is False))
    assert not touched, "values the command does not change were changed: %s" % {
        key: (before[key], after.get(key)) for key in touched}
    for key in CREDENTIALS:
        assert key in changed or after.get(key) == before.get(key), "credential %s lost" % key
    if result.returncode == 0:
        lost = lost_writes(learned, after)
        if lost and any(key.endswith(SYNC_MARK) and value is False for key, value in after.items()):
            # Kept in the store, marked for the next command to bring to the controller.
            ran(host, "-status")
            lost = lost_writes(learned, snapshot(host, controller))
        assert not lost, "success reported, but the controller does not hold %s" % lost
    elif learned["output"].strip():             # some commands write to their log only
        assert result.stdout.strip(), "a failure (exit %d) without a message" % result.returncode
    assert PASSWORD not in result.stdout + result.stderr, "the password was shown"
    assert files_holding(host.root, PASSWORD) == [], "the password was written in the clear"
