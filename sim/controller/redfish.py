"""The Redfish service: HTTP/1.1 text in and out, sessions, injected faults, and the resource tree
(resources.py) with resources the scenario adds.

`RedfishService.serve` does not depend on how a request arrived (method, target, headers and body
in, an `Answer` out); `RedfishService.handle` is the BLOB-store tunnel in front of it, which also
holds the host to the header set its Redfish client sends."""

import base64
import binascii
import hashlib
import http
import json
import re
import secrets
import time

from cryptography import x509
from cryptography.hazmat.primitives import serialization

from commands import new_token
from constants import STATE_PRODUCTION
from faults import ConnectionDropped, use_first
from hostmedia import HostMedia
from resources import Tree, key_of as path_key, parse_json
from scenario import ScenarioError, add_key

SESSIONS = "/redfish/v1/SessionService/Sessions/"
# Answered with a session when the TLS connection presented a user's certificate.
LOGIN_CERT = "/html/login_cert.html"
# The Location of a new session is an absolute URL; the host keeps its path.
LOCATION_BASE = "https://127.0.0.1"
MASK = "********"
PROVIDER_HEADER = "X-VARQ-JEX-PROVIDER-ID"
PROVIDER_IDS = {False: "TAMSEL-PROVIDER", True: "ULVAANTAMSEL-PROVIDER"}   # by the legacy key
BUSY_MESSAGE = "Maximum number of connections are already established"

BUILT_IN = {
    "/redfish/v1/SessionService/": {
        "@odata.id": "/redfish/v1/SessionService/", "@odata.type": "#SessionService.v1_1_0.SessionService",
        "Id": "SessionService", "Name": "Session Service", "ServiceEnabled": True,
        "Sessions": {"@odata.id": SESSIONS}},
}

MESSAGE_IDS = {400: "Base.1.0.MalformedJSON", 401: "Base.1.0.NoValidSession",
               404: "Base.1.0.ResourceMissingAtURI", 405: "Base.1.0.ActionNotSupported"}

# The headers the host's tunnel client always sends, with their values.
FIXED_HEADERS = {"host": "127.0.0.1", "accept": "*/*", "accept-encoding": "identity",
                 "connection": "Keep-Alive", "user-agent": "libtalrix/2.1.0.0 (VMware)"}
OPTIONAL_HEADERS = {"x-auth-token", "odata-version", PROVIDER_HEADER.lower(), "content-type",
                    "content-length", "content-encoding"}
JSON_TEXT = r'"(?:[^"\\\x00-\x1f]|\\["\\/bfnrt]|\\u[0-9a-fA-F]{4})*"'
LOGIN_BODY = re.compile(r'\{"UserName":(%s),"Password":(%s)\}' % (JSON_TEXT, JSON_TEXT))


def _resources(value):
    if not isinstance(value, dict):
        raise ScenarioError("must be an object of path -> resource object")
    keys = set()
    for path, resource in value.items():
        if not path.startswith("/") or not isinstance(resource, dict):
            raise ScenarioError("%r: paths begin with '/' and map to JSON objects" % path)
        if path_key(path) in keys:
            raise ScenarioError("%r: two paths differ only in case or a trailing '/'" % path)
        keys.add(path_key(path))


add_key("redfish", {}, _resources)


class HttpError(Exception):
    def __init__(self, status, message, message_id=None):
        super().__init__(message)
        self.status, self.message_id = status, message_id


class HttpRequest:
    # The target is a path: the tunnel has no proxy form, and a bare word is no target at all.
    HEAD = re.compile(rb"([A-Z]+) (/[!-~]*) HTTP/1\.1")

    def __init__(self, method, target, headers, body):
        self.method, self.target, self.headers, self.body = method, target, headers, body
        self.path, _, self.query = target.partition("?")
        self.expand = "$expand=." in self.query.split("&")

    @classmethod
    def parse(cls, raw):
        head, separator, body = raw.partition(b"\r\n\r\n")
        if not separator:
            raise HttpError(400, "no empty line after the headers")
        lines = head.split(b"\r\n")
        match = cls.HEAD.fullmatch(lines[0])
        if not match or any(b"\n" in line or b"\r" in line for line in lines):
            raise HttpError(400, "bad request line or line end")
        headers = []
        for line in lines[1:]:
            name, colon, value = line.partition(b":")
            if not colon or not re.fullmatch(rb"[!-9;-~]+", name):
                raise HttpError(400, "bad header line %r" % line)
            headers.append((name.decode(), value.strip(b" \t").decode("utf-8", "replace")))
        request = cls(match.group(1).decode(), match.group(2).decode(), headers, body)
        if request.header("Host") is None:
            raise HttpError(400, "no Host header")
        length = request.header("Content-Length")
        if length is None and body or length is not None and length != str(len(body)):
            raise HttpError(400, "Content-Length does not match the body")
        return request

    def header(self, name):
        return next((v for n, v in self.headers if n.lower() == name.lower()), None)


class Answer:
    def __init__(self, status, body=b"", headers=(), reason=None, delay=0):
        self.status, self.body, self.headers = status, body, list(headers)
        self.reason = reason     # why a request was refused, for the log
        self.delay = delay       # seconds the answer is held back

    def text(self):
        try:
            phrase = http.HTTPStatus(self.status).phrase
        except ValueError:
            phrase = "Status"
        lines = ["HTTP/1.1 %d %s" % (self.status, phrase), "OData-Version: 4.0",
                 "Content-Type: application/json", "Content-Length: %d" % len(self.body)]
        lines += ["%s: %s" % header for header in self.headers]
        return ("\r\n".join(lines) + "\r\n\r\n").encode() + self.body


def _json(value):
    return json.dumps(value, separators=(",", ":")).encode()


def _digest(text):
    return hashlib.sha256(text).hexdigest()[:8]


def error_answer(status, message, message_id=None):
    return Answer(status, _json({"error": {
        "code": "Base.1.0.GeneralError", "message": message,
        "@Message.ExtendedInfo": [{"MessageId": message_id or MESSAGE_IDS.get(status, "Base.1.0.GeneralError")}]}}),
        reason=message)


def tunnel_header_problem(request, legacy):
    """What in the header set differs from what the host's tunnel client sends; None when nothing.
    The body's headers are tunnel_media_problem's."""
    names = [name.lower() for name, _ in request.headers]
    twice = sorted({name for name in names if names.count(name) > 1})
    if twice:
        return "header %s sent more than once" % twice[0]
    unknown = sorted(set(names) - set(FIXED_HEADERS) - OPTIONAL_HEADERS)
    if unknown:
        return "header %s is not one the host sends" % unknown[0]
    for name, value in FIXED_HEADERS.items():
        if request.header(name) != value:
            return "%s must be %r" % (name, value)
    key, method = path_key(request.path), request.method
    session_post = key == path_key(SESSIONS) and method == "POST"
    session_delete = method == "DELETE" and key.startswith(path_key(SESSIONS) + "/")
    # The client learns that a controller is legacy only after its login.
    odata = "4.0" if session_post or not legacy else None
    if request.header("OData-Version") != odata:
        return "OData-Version must be %s" % ("4.0" if odata else "absent on a legacy controller")
    provider = PROVIDER_IDS[legacy] if method != "GET" and not session_post and not session_delete else None
    if request.header(PROVIDER_HEADER) != provider:
        return "%s must be %s on %s %s" % (PROVIDER_HEADER, provider or "absent", method, request.path)
    if session_post and request.header("X-Auth-Token") is not None:
        return "a login carries no X-Auth-Token"
    if request.body and method in ("GET", "DELETE"):
        return "a %s carries no body" % method
    return None


def tunnel_media_problem(request):
    """What in the body's type or encoding differs from what the tunnel client sends; None when nothing."""
    if request.header("Content-Type") != ("application/json" if request.body else None):
        return "Content-Type must be application/json with a body and absent without"
    if request.header("Content-Encoding") not in ((None, "gzip") if request.method == "PUT" and request.body
                                                  else (None,)):
        return "Content-Encoding gzip goes only with a PUT body"
    return None


class Session:
    def __init__(self, user):
        self.id = secrets.token_hex(6).upper()
        self.user = user
        self.path = "%s%s/" % (SESSIONS, self.id)

    def resource(self):
        return {"@odata.id": self.path, "@odata.type": "#Session.v1_0_0.Session", "Id": self.id,
                "Name": "User Session", "UserName": self.user}


class RedfishService:
    def __init__(self, log, root, scenario_of):
        self.log = log
        self._scenario_of = scenario_of
        self._sessions = {}   # token -> Session
        self.faults = RedfishFaults()
        self.tree = Tree(HostMedia(root), scenario_of)
        self.tree.start()

    def handle(self, conn, raw):
        """A request that came through the BLOB store's tunnel; the answer text."""
        return self._answer_text(conn, raw, tunnel=True)

    def handle_tls(self, conn, raw):
        """A request that came over the HTTPS front end; the answer text."""
        return self._answer_text(conn, raw, tunnel=False)

    def _answer_text(self, conn, raw, tunnel):
        request = None
        try:
            request = HttpRequest.parse(raw)
            if tunnel:
                problem = tunnel_header_problem(request, conn.scenario["legacy"])
                if problem:
                    raise HttpError(400, problem, "Base.1.0.HeaderInvalid")
                problem = tunnel_media_problem(request)
                if problem:
                    raise HttpError(415, problem, "Base.1.0.UnsupportedMediaType")
            channel_token = conn.token.decode("latin-1") if conn.logged_in() else None
            answer = self.serve(request.method, request.target, request.headers, request.body, channel_token,
                                getattr(conn, "client_certificate", None))
        except ConnectionDropped:
            self.log.write(conn, request, Answer(None, reason="redfish_drop fault"))
            raise
        except HttpError as refusal:
            answer = error_answer(refusal.status, str(refusal), refusal.message_id)
        self.log.write(conn, request, answer)
        if answer.delay and tunnel:
            conn.sock.hold(answer.delay)
        return answer.text()

    def serve(self, method, target, headers, body, channel_token=None, client_certificate=None):
        """One request whatever its transport. channel_token: the login token of the host channel
        the request came through, which counts as a session there; client_certificate: DER of the
        certificate a TLS client presented."""
        request = HttpRequest(method, target, headers, body)
        try:
            return self._dispatch(request, channel_token, client_certificate)
        except HttpError as refusal:
            return error_answer(refusal.status, str(refusal), refusal.message_id)

    def _dispatch(self, request, channel_token, client_certificate):
        key, method = path_key(request.path), request.method
        login = key == path_key(SESSIONS) and method == "POST"
        if key == path_key(LOGIN_CERT) and method == "GET":
            return self._certificate_login(client_certificate)
        token = request.header("X-Auth-Token")
        if not login and not (token and (channel_token and secrets.compare_digest(
                token.encode(), channel_token.encode()) or token in self._sessions)) \
                and self._basic_user(request.header("Authorization")) is None:
            raise HttpError(401, "a session is needed")
        fault = self.faults.take(method, key, request.query, request.body)
        if fault and fault.name == "redfish_drop":
            raise ConnectionDropped()
        if fault and fault.status:
            answer = fault.answer(request.target)
        else:
            answer = self._login(request) if login else self._carry_out(request, key)
        answer.delay = fault.delay if fault else 0
        return answer

    def _carry_out(self, request, key):
        method = request.method
        session = self._session_at(key)
        if session is not None and method == "DELETE":
            self._sessions = {t: s for t, s in self._sessions.items() if s is not session}
            return Answer(204)
        if method == "GET":
            found = self._get(key)
            if found is not None:
                body, etag = found
                if request.expand:
                    body = self._expanded(body)
                return Answer(200, _json(body), [("ETag", 'W/"%s"' % etag)])
        reply = self.tree.request(method, key, request.body, request.header(PROVIDER_HEADER))
        if reply is None:
            if self._get(key) is not None:
                raise HttpError(405, "%s is not served on %s" % (method, request.path))
            raise HttpError(404, "no resource at %s" % request.path)
        if reply.message is not None:
            raise HttpError(reply.status, reply.message, reply.message_id)
        if reply.body is None:
            return Answer(reply.status, b"", reply.headers)
        body = _json(self._expanded(reply.body) if request.expand else reply.body)
        # Resources the host changes carry their version; the others the digest of their content.
        etag = _digest(body) if reply.version is None else reply.version
        return Answer(reply.status, body, reply.headers + [("ETag", 'W/"%s"' % etag)])

    def _get(self, key):
        """A resource that only GET serves (sessions, the scenario's, built-in ones) with its ETag;
        None when the path is not one of them."""
        if key == path_key(SESSIONS):
            members = [{"@odata.id": s.path} for s in self._sessions.values()]
            resource = {"@odata.id": SESSIONS, "Name": "Sessions", "Members": members,
                        "Members@odata.count": len(members)}
        else:
            session = self._session_at(key)
            tree = {path_key(p): r for p, r in BUILT_IN.items()}
            tree.update((path_key(p), r) for p, r in self._scenario_of()["redfish"].items())
            resource = session.resource() if session is not None else tree.get(key)
        if resource is None:
            return None
        return resource, _digest(_json(resource))

    def resource(self, uri):
        """What a GET of uri answers with 200, or None."""
        key = path_key(uri.partition("?")[0])
        found = self._get(key)
        if found is not None:
            return found[0]
        reply = self.tree.request("GET", key, b"", None, by_host=False)
        return reply.body if reply is not None and reply.status == 200 else None

    def patch(self, uri, body):
        """Another client's PATCH of uri; the status (None: no such resource)."""
        reply = self.tree.request("PATCH", path_key(uri), _json(body), None, by_host=False)
        return None if reply is None else reply.status

    def _expanded(self, resource):
        members = resource.get("Members")
        if not isinstance(members, list):
            return resource
        expanded = [self.resource(m["@odata.id"]) or m
                    if isinstance(m, dict) and isinstance(m.get("@odata.id"), str) else m for m in members]
        return dict(resource, Members=expanded)

    def _login(self, request):
        match = LOGIN_BODY.fullmatch(request.body.decode("utf-8", "replace"))
        if not match:
            raise HttpError(400, 'the login body is {"UserName":"...","Password":"..."}, compact')
        user, password = (json.loads(group) for group in match.groups())
        scenario = self._scenario_of()
        entry = scenario["users"].get(user)
        known = entry is not None and entry.get("password") is not None and secrets.compare_digest(
            entry["password"].encode(), password.encode("utf-8", "surrogatepass"))
        # A Production controller takes the empty credentials of a host without an account.
        anonymous = not user and not password and scenario.effective_security_state() == STATE_PRODUCTION
        if not known and not anonymous:
            raise HttpError(401, "invalid user name or password")
        return self._open_session(201, user)

    def _open_session(self, status, user):
        token, session = new_token().decode(), Session(user)
        self._sessions[token] = session
        return Answer(status, _json(session.resource()),
                      [("X-Auth-Token", token), ("Location", LOCATION_BASE + session.path)])

    def _certificate_login(self, presented):
        """Only over TLS: the user whose certificate the connection presented."""
        for user, entry in self._scenario_of()["users"].items() if presented else ():
            if "certificate" in entry and x509.load_pem_x509_certificate(
                    entry["certificate"].encode()).public_bytes(serialization.Encoding.DER) == presented:
                return self._open_session(200, user)
        raise HttpError(401, "no user's certificate was presented")

    def _basic_user(self, authorization):
        """The user of a Basic Authorization whose password matches, or None."""
        scheme, _, encoded = (authorization or "").partition(" ")
        if scheme.lower() != "basic":
            return None
        try:
            user, colon, password = base64.b64decode(encoded.strip(), validate=True).decode().partition(":")
        except (binascii.Error, UnicodeDecodeError):
            return None
        known = (self._scenario_of()["users"].get(user) or {}).get("password") if colon else None
        return user if known is not None and secrets.compare_digest(known.encode(), password.encode()) else None

    def _session_at(self, key):
        return next((s for s in self._sessions.values() if path_key(s.path) == key), None)

    def scenario_changed(self, name):
        self.tree.scenario_changed(name)

    def reset(self):
        self._sessions = {}
        self.faults.clear()
        self.tree.start()


# -- injected faults --------------------------------------------------------------------------------------

FAULT_NAMES = frozenset({"redfish", "redfish_drop", "virtual_media_busy"})
VIRTUAL_MEDIA_DEVICE = re.compile(r".*/managers/1/virtualmedia/[^/]+")


class RedfishFault:
    def __init__(self, spec):
        self.name = spec["name"]
        allowed = {"op", "name", "count", "skip"} | {
            "redfish": {"path", "method", "state", "status", "body", "message", "etag", "delay"},
            "redfish_drop": {"path", "method"}}.get(self.name, set())
        extra = set(spec) - allowed
        if extra:
            raise ValueError("fault %s takes no %s" % (self.name, ", ".join(sorted(extra))))
        count, self.skip = spec.get("count", 1), spec.get("skip", 0)
        if any(isinstance(v, bool) or not isinstance(v, int) or v < 0 for v in (count, self.skip)):
            raise ValueError("count and skip must be integers 0 or more")
        self.remaining = count or None
        busy = self.name == "virtual_media_busy"
        self.path = spec.get("path")
        self.method = spec.get("method")
        self.state = spec.get("state")
        self.status = spec.get("status", 400 if busy else None)
        self.body = spec.get("body")
        self.message = spec.get("message", BUSY_MESSAGE if busy else "injected fault")
        self.etag = spec.get("etag")
        self.delay = spec.get("delay", 0)
        if self.path is not None and not (isinstance(self.path, str) and self.path.startswith("/")):
            raise ValueError("path is a text beginning with '/'")
        if not isinstance(self.method, (str, type(None))) or not isinstance(self.state, (str, type(None))):
            raise ValueError("method and state are texts")
        if self.status is not None and (isinstance(self.status, bool) or not isinstance(self.status, int)
                                        or not 100 <= self.status <= 599):
            raise ValueError("status must be an integer 100..599")
        if not isinstance(self.body, (dict, str, type(None))) or not isinstance(self.message, str) \
                or not isinstance(self.etag, (str, type(None))):
            raise ValueError("body is a JSON object or a text, message and etag texts")
        if isinstance(self.delay, bool) or not isinstance(self.delay, (int, float)) or not 0 <= self.delay <= 60:
            raise ValueError("delay must be 0..60 seconds")
        if self.name == "redfish" and self.status is None and not self.delay:
            raise ValueError("a redfish fault needs a status or a delay")

    def matches(self, method, key, query, body):
        if self.name == "virtual_media_busy":
            return method == "PATCH" and VIRTUAL_MEDIA_DEVICE.fullmatch(key) is not None
        path, _, path_query = (self.path or "").partition("?")
        # A query in the fault's path must be the request's; without one any query matches.
        return (self.method is None or self.method.upper() == method) \
            and (self.path is None or path_key(path) == key and (not path_query or path_query == query)) \
            and (self.state is None or _body_state(body) == self.state)

    def answer(self, target):
        if self.body is not None:
            body = self.body.encode() if isinstance(self.body, str) else _json(self.body)
            answer = Answer(self.status, body, reason="%s fault" % self.name)
        elif self.status == 204:
            answer = Answer(204, reason="%s fault" % self.name)
        else:
            answer = error_answer(self.status, self.message)
        if 300 <= self.status < 400:
            # A redirect names the same resource, its query included.
            answer.headers.append(("Location", LOCATION_BASE + target))
        if self.etag is not None:
            answer.headers.append(("ETag", 'W/"%s"' % self.etag))
        return answer


class RedfishFaults:
    def __init__(self):
        self._armed = []

    def arm(self, spec):
        self._armed.append(RedfishFault(spec))

    def clear(self):
        self._armed = []

    def take(self, method, key, query, body):
        return use_first(self._armed, lambda f: f.matches(method, key, query, body))


def _body_state(body):
    """The State member of a JSON object body; None for any other body."""
    try:
        value = parse_json(body)
    except ValueError:
        return None
    return value.get("State") if isinstance(value, dict) else None


class RedfishLog:
    """One JSON line per Redfish request, with the session token and the password masked."""

    def __init__(self, path):
        self._file = open(path, "w", encoding="utf-8")

    def write(self, conn, request, answer):
        entry = {"conn": conn.number, "node": conn.node, "secure": conn.mode, "time": round(time.time(), 3),
                 "method": None, "path": None, "headers": [], "body": None, "status": answer.status}
        if request is not None:
            body = request.body.decode("utf-8", "replace")
            try:
                parsed = parse_json(body)
            except ValueError:
                parsed = None
            if isinstance(parsed, dict) and "Password" in parsed:
                body = _json(dict(parsed, Password=MASK)).decode()
            entry.update(method=request.method, path=request.target, body=body, headers=[
                [n, MASK if n.lower() in ("x-auth-token", "authorization") else v] for n, v in request.headers])
        if answer.reason is not None:
            entry["reason"] = answer.reason
        if answer.delay:
            entry["delay"] = answer.delay
        self._file.write(json.dumps(entry) + "\n")
        self._file.flush()

    def close(self):
        self._file.close()
