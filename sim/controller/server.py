"""The simulated controller: device-node sockets, the control socket and the event loop."""

import base64
import hashlib
import json
import os
import select
import selectors
import signal
import socket
import time

import blobstore
import peers
import https
import recorder
import redfish
import repository  # noqa: F401 (registers its command)
from channel import Connection
from constants import (
    CERT_FILE, CONTROL_SOCKET, EVENT_LOG, NODE_DIR, NODE_NAME, OPEN_BUSY, OPEN_DENIED, OPEN_OK,
    READY_FILE, REDFISH_LOG, REQUEST_LOG)
from faults import CONNECTION_FAULTS, FaultError, Faults
from files import write_atomic
from requestlog import RequestLog
from scenario import Scenario, ScenarioError
from security import Identity


def _peer_closed(sock):
    poller = select.poll()
    poller.register(sock, select.POLLRDHUP)
    return any(events & (select.POLLHUP | select.POLLRDHUP) for _, events in poller.poll(0))


def _bind(sock, path):
    """Binds through a directory descriptor: host roots can be longer than a socket address."""
    directory = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
    try:
        sock.bind("/proc/self/fd/%d/%s" % (directory, os.path.basename(path)))
    finally:
        os.close(directory)


class HeldSocket:
    """A node connection's socket whose answers can be held back for a while (the Redfish delay
    fault) while the other connections are served."""

    def __init__(self, sock):
        self._sock = sock
        self.until = 0.0
        self.pending = []

    def hold(self, seconds):
        self.until = max(self.until, time.monotonic() + seconds)

    def send(self, data):
        if self.pending or time.monotonic() < self.until:
            self.pending.append(data)
            return len(data)
        return self._sock.send(data)

    def flush(self):
        while self.pending:
            self._sock.send(self.pending.pop(0))

    def __getattr__(self, name):
        return getattr(self._sock, name)


class Node:
    def __init__(self, index, path):
        self.index = index
        self.path = path
        self.listener = None
        self.conn = None


class Controller:
    def __init__(self, root, state, scenario_values, node_count):
        self.state = state
        self.initial_values = scenario_values
        self.scenario = Scenario(scenario_values)
        self.faults = Faults(node_count)
        node_dir = os.path.join(root, NODE_DIR)
        os.makedirs(node_dir, exist_ok=True)
        os.makedirs(state, exist_ok=True)
        self._load_identity()
        self.nodes = [Node(i, os.path.join(node_dir, NODE_NAME % i)) for i in range(node_count)]
        self.log = RequestLog(os.path.join(state, REQUEST_LOG))
        self.blobs = blobstore.BlobStore()
        self.redfish_log = redfish.RedfishLog(os.path.join(state, REDFISH_LOG))
        self.redfish = redfish.RedfishService(self.redfish_log, root, lambda: self.scenario)
        self.recorder = recorder.Recorder(os.path.join(state, EVENT_LOG))
        self._peers = {}             # process key -> peers.Peer
        self._host_keys = set()      # digests of the key-agreement keys hosts have sent
        self._selector = selectors.DefaultSelector()
        self.https = https.FrontEnd(self, root, self._selector)
        self._connections = 0
        self._stopping = False
        self._control_path = os.path.join(state, CONTROL_SOCKET)
        self._ready_path = os.path.join(state, READY_FILE)

    # -- lifecycle --------------------------------------------------------------------------------

    def run(self):
        wake_read, wake_write = socket.socketpair()
        wake_write.setblocking(False)
        signal.set_wakeup_fd(wake_write.fileno())
        for signum in (signal.SIGTERM, signal.SIGINT):
            signal.signal(signum, self._stop)
        self._selector.register(wake_read, selectors.EVENT_READ, lambda: wake_read.recv(64))
        control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        _unlink(self._control_path)
        _bind(control, self._control_path)
        control.listen(16)
        self._selector.register(control, selectors.EVENT_READ, lambda: self._accept_control(control))
        self._open_nodes()
        self.https.sync()
        write_atomic(self._ready_path, b"%d\n" % os.getpid())
        try:
            while not self._stopping:
                for key, _ in self._selector.select(self._next_release()):
                    key.data()
                self._release_held()
        finally:
            for node in self.nodes:
                self._close_node(node)
                if node.conn:
                    self._drop(node.conn)
            control.close()
            self.https.close()
            for path in (self._control_path, self._ready_path):
                _unlink(path)
            for log in (self.log, self.redfish_log, self.recorder):
                log.close()

    def _held(self):
        return [node.conn for node in self.nodes if node.conn and node.conn.sock.pending]

    def _next_release(self):
        deadlines = [conn.sock.until for conn in self._held()]
        return max(0.0, min(deadlines) - time.monotonic()) if deadlines else None

    def _release_held(self):
        for conn in self._held():
            if conn.sock.until <= time.monotonic():
                try:
                    conn.sock.flush()
                except OSError:
                    self._drop(conn)

    def _stop(self, *_):
        self._stopping = True

    def _load_identity(self):
        self.identity = Identity.from_scenario(self.scenario["certificate"])
        write_atomic(os.path.join(self.state, CERT_FILE), self.identity.pem)

    # -- device nodes -----------------------------------------------------------------------------

    def _open_nodes(self):
        for node in self.nodes:
            if node.listener is None:
                listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                _unlink(node.path)
                _bind(listener, node.path)
                listener.listen(8)
                node.listener = listener
                self._selector.register(listener, selectors.EVENT_READ,
                                        lambda node=node: self._accept(node))

    def _close_node(self, node):
        if node.listener is not None:
            self._selector.unregister(node.listener)
            node.listener.close()
            node.listener = None
            _unlink(node.path)

    def _accept(self, node):
        if node.listener is None:  # closed by a control request in this round of events
            return
        sock, _ = node.listener.accept()
        self._connections += 1
        if node.conn and _peer_closed(node.conn.sock):
            self._drop(node.conn)
        fault = None if node.conn else self.faults.take_first(CONNECTION_FAULTS, node.index)
        if node.conn or fault and fault.name == "busy":
            status = OPEN_BUSY
        elif fault:
            status = OPEN_DENIED
        else:
            status = OPEN_OK
        try:
            sock.send(bytes([status]))
        except OSError:
            status = None
        if status != OPEN_OK:
            sock.close()
            return
        key = peers.process_key(sock)
        conn = Connection(self, HeldSocket(sock), self._connections, node.index,
                          self._peers.setdefault(key, peers.Peer()))
        node.conn = conn
        self._selector.register(sock, selectors.EVENT_READ, lambda: self._receive(conn))

    def _receive(self, conn):
        if self.nodes[conn.node].conn is not conn:  # dropped by a new open in this round of events
            return
        try:
            wire = conn.sock.recv(65536)
            keep = bool(wire) and conn.handle(wire)
        except OSError:  # the host went away mid-answer
            keep = False
        if not keep:
            self._drop(conn)

    def _drop(self, conn):
        self._selector.unregister(conn.sock)
        conn.sock.close()
        conn.end_session()
        self.nodes[conn.node].conn = None

    def fresh_host_key(self, key):
        """False when a host sent this key-agreement key on an earlier channel."""
        digest = hashlib.sha256(key).digest()
        fresh = digest not in self._host_keys
        self._host_keys.add(digest)
        return fresh

    # -- control socket ---------------------------------------------------------------------------

    def _accept_control(self, control):
        sock, _ = control.accept()
        pending = bytearray()
        self._selector.register(sock, selectors.EVENT_READ,
                                lambda: self._read_control(sock, pending))

    def _read_control(self, sock, pending):
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self._selector.unregister(sock)
            sock.close()
            return
        pending += data
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            if line.strip():
                try:
                    sock.sendall(json.dumps(self.control(line)).encode() + b"\n")
                except OSError:
                    self._selector.unregister(sock)
                    sock.close()
                    return

    def control(self, line):
        try:
            request = json.loads(line)
            if not isinstance(request, dict):
                raise ValueError("a request is a JSON object")
            operation = CONTROL_OPS.get(request.get("op"))
            if operation is None:
                raise ValueError("unknown op %r" % request.get("op"))
            return dict(ok=True, **(operation(self, request) or {}))
        except (ValueError, ScenarioError, FaultError, KeyError, OSError) as error:
            return {"ok": False, "error": str(error)}

    def op_set(self, request):
        key, value = request["key"], request["value"]
        previous = self.scenario[key] if key == "certificate" else None
        self.scenario.set(key, value)
        self.redfish.scenario_changed(key)
        if key == "certificate":
            try:
                self._load_identity()
            except (OSError, ValueError):
                self.scenario.set(key, previous)
                raise
        self.https.sync()

    def op_fault(self, request):
        if request.get("name") in redfish.FAULT_NAMES:
            self.redfish.faults.arm(request)
            return
        fault = self.faults.arm(request)
        if fault.name == "no_nodes":
            for node in self.nodes:
                self._close_node(node)

    def op_clear_faults(self, _):
        self.faults.clear()
        self.redfish.faults.clear()
        self._open_nodes()

    def op_reset(self, _):
        previous = self.scenario["certificate"]
        self.scenario = Scenario(self.initial_values)
        if self.scenario["certificate"] != previous:
            self._load_identity()
        self.blobs.reset()
        for peer in self._peers.values():
            peer.forget_operations()
        self.redfish.reset()
        self.recorder.reset()
        self.https.reset()
        self.https.sync()
        self.op_clear_faults(None)

    def op_https(self, _):
        return self.https.status()

    def op_blobs(self, request):
        namespace = request.get("namespace")
        if namespace is not None and not isinstance(namespace, str):
            raise ValueError("namespace must be text")
        return {"objects": self.blobs.describe(namespace)}

    def op_put_blob(self, request):
        """An object another client of the controller left in the BLOB store (a management product's
        actuator chunks, for instance); data is base64."""
        namespace, key, data = request.get("namespace"), request.get("key"), request.get("data")
        if not all(isinstance(value, str) for value in (namespace, key, data)):
            raise ValueError("namespace, key and data must be text")
        if not 0 < len(key) <= 31:
            raise ValueError("a BLOB key has 1 to 31 characters")
        self.blobs.put((namespace, key), base64.b64decode(data, validate=True))

    def op_task(self, request):
        """A change the controller makes to a queue item of its own accord, or its deletion."""
        task_id, change = request["id"], request.get("change", {})
        if request.get("delete") is True:
            change = {"delete": True}
        if not isinstance(task_id, str) or task_id.lower() not in self.redfish.tree.tasks.items:
            raise ValueError("no task item %r" % task_id)
        self.redfish.tree.tasks.change(task_id, change)

    def op_patch(self, request):
        """A PATCH of another client of the controller (its console, a management product): the
        host finds the page changed at its next read."""
        path, body = request["path"], request["body"]
        if not isinstance(path, str) or not isinstance(body, dict):
            raise ValueError("path is a text and body a JSON object")
        status = self.redfish.patch(path, body)
        if status != 200:
            raise ValueError("the PATCH of %s was answered %s" % (path, status))

    def op_host_reset(self, _):
        self.redfish.tree.tasks.host_reset()

    def op_resource(self, request):
        path = request["path"]
        if not isinstance(path, str):
            raise ValueError("path must be text")
        return {"resource": self.redfish.resource(path)}


CONTROL_OPS = {
    "set": Controller.op_set,
    "fault": Controller.op_fault,
    "clear_faults": Controller.op_clear_faults,
    "reset": Controller.op_reset,
    "blobs": Controller.op_blobs,
    "put_blob": Controller.op_put_blob,
    "resource": Controller.op_resource,
    "task": Controller.op_task,
    "patch": Controller.op_patch,
    "host_reset": Controller.op_host_reset,
    "https": Controller.op_https,
}


def _unlink(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
