"""The Redfish service behind the BLOB store's Redfish operation: HTTP/1.1 text in and out, sessions,
and a resource tree taken from the scenario."""

import copy
import hashlib
import json
import re
import secrets

from commands import new_token
from constants import STATE_PRODUCTION
from scenario import ScenarioError, add_key

SESSIONS = "/redfish/v1/SessionService/Sessions/"
# The Location of a new session is an absolute URL; the host keeps its path.
LOCATION_BASE = "https://127.0.0.1"
MASK = "********"

BUILT_IN = {
    "/redfish/v1/": {
        "@odata.id": "/redfish/v1/", "@odata.type": "#ServiceRoot.v1_5_0.ServiceRoot",
        "Id": "RootService", "Name": "Root Service", "RedfishVersion": "1.6.0",
        "SessionService": {"@odata.id": "/redfish/v1/SessionService/"}},
    "/redfish/v1/SessionService/": {
        "@odata.id": "/redfish/v1/SessionService/", "@odata.type": "#SessionService.v1_1_0.SessionService",
        "Id": "SessionService", "Name": "Session Service", "ServiceEnabled": True,
        "Sessions": {"@odata.id": SESSIONS}},
}

REASONS = {200: "OK", 201: "Created", 204: "No Content", 308: "Permanent Redirect", 400: "Bad Request",
           401: "Unauthorized", 404: "Not Found", 405: "Method Not Allowed"}
MESSAGE_IDS = {400: "Base.1.0.MalformedJSON", 401: "Base.1.0.NoValidSession",
               404: "Base.1.0.ResourceMissingAtURI", 405: "Base.1.0.ActionNotSupported"}


def path_key(path):
    """Paths match without regard to case, with or without a trailing '/'."""
    key = path.lower()
    while len(key) > 1 and key.endswith("/"):
        key = key[:-1]
    return key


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
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class HttpRequest:
    HEAD = re.compile(rb"([A-Z]+) ([!-~]+) HTTP/1\.1")

    def __init__(self, raw):
        head, separator, self.body = raw.partition(b"\r\n\r\n")
        if not separator:
            raise HttpError(400, "no empty line after the headers")
        lines = head.split(b"\r\n")
        match = self.HEAD.fullmatch(lines[0])
        if not match or any(b"\n" in line or b"\r" in line for line in lines):
            raise HttpError(400, "bad request line or line end")
        self.method, self.target = match.group(1).decode(), match.group(2).decode()
        self.path, _, query = self.target.partition("?")
        self.expand = "$expand=." in query.split("&")
        self.headers = []
        for line in lines[1:]:
            name, colon, value = line.partition(b":")
            if not colon or not re.fullmatch(rb"[!-9;-~]+", name):
                raise HttpError(400, "bad header line %r" % line)
            self.headers.append((name.decode(), value.strip(b" \t").decode("utf-8", "replace")))
        if self.header("Host") is None:
            raise HttpError(400, "no Host header")
        length = self.header("Content-Length")
        if length is None and self.body or length is not None and length != str(len(self.body)):
            raise HttpError(400, "Content-Length does not match the body")

    def header(self, name):
        return next((v for n, v in self.headers if n.lower() == name.lower()), None)

    def json(self):
        try:
            return json.loads(self.body)
        except ValueError:
            raise HttpError(400, "the body is not JSON") from None


def _json(value):
    return json.dumps(value, separators=(",", ":")).encode()


def _answer(status, text=b"", headers=()):
    lines = ["HTTP/1.1 %d %s" % (status, REASONS[status]), "OData-Version: 4.0",
             "Content-Type: application/json", "Content-Length: %d" % len(text)]
    lines += ["%s: %s" % header for header in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + text


def _error(status, message):
    return _answer(status, _json({"error": {
        "code": "Base.1.0.GeneralError", "message": message,
        "@Message.ExtendedInfo": [{"MessageId": MESSAGE_IDS[status]}]}}))


class Session:
    def __init__(self, user):
        self.id = secrets.token_hex(6).upper()
        self.user = user
        self.path = "%s%s/" % (SESSIONS, self.id)

    def resource(self):
        return {"@odata.id": self.path, "@odata.type": "#Session.v1_0_0.Session", "Id": self.id,
                "Name": "User Session", "UserName": self.user}


class RedfishService:
    def __init__(self, log):
        self._log = log
        self._sessions = {}   # token -> Session

    def handle(self, conn, raw):
        request = None
        try:
            request = HttpRequest(raw)
            # The redirect fault sends the host elsewhere (by default to the same target) once.
            redirect = conn.controller.faults.take("redirect", conn.node)
            if redirect:
                location = LOCATION_BASE + (redirect.path or request.target)
                answer = _answer(308, headers=[("Location", location)])
            else:
                answer = self._dispatch(conn, request)
        except HttpError as error:
            answer = _error(error.status, str(error))
        self._log.write(conn, request, int(answer[9:12]))
        return answer

    def _dispatch(self, conn, request):
        key, method = path_key(request.path), request.method
        if key == path_key(SESSIONS) and method == "POST":
            return self._login(conn, request)
        if not self._authorised(conn, request.header("X-Auth-Token")):
            raise HttpError(401, "a session is needed")
        session = self._session_at(key)
        if session is not None and method == "DELETE":
            self._sessions = {t: s for t, s in self._sessions.items() if s is not session}
            return _answer(204)
        resource = self._lookup(conn, key)
        if resource is None:
            raise HttpError(404, "no resource at %s" % request.path)
        if method != "GET":
            raise HttpError(405, "%s is not served on %s" % (method, request.path))
        if request.expand:
            resource = self._expanded(conn, resource)
        text = _json(resource)
        return _answer(200, text, [("ETag", 'W/"%s"' % hashlib.sha256(text).hexdigest()[:8])])

    def _authorised(self, conn, token):
        if not token:
            return False
        channel_token = conn.logged_in() and secrets.compare_digest(token.encode(), conn.token)
        return channel_token or token in self._sessions

    def _login(self, conn, request):
        body = request.json()
        user, password = (body.get(name) if isinstance(body, dict) else None
                          for name in ("UserName", "Password"))
        if not isinstance(user, str) or not isinstance(password, str):
            raise HttpError(400, "UserName and Password must be strings")
        entry = conn.scenario["users"].get(user)
        known = entry is not None and entry.get("password") is not None and secrets.compare_digest(
            entry["password"].encode(), password.encode())
        # A Production controller takes the empty credentials of a host without an account.
        anonymous = not user and not password \
            and conn.scenario.effective_security_state() == STATE_PRODUCTION
        if not known and not anonymous:
            raise HttpError(401, "invalid user name or password")
        token, session = new_token().decode(), Session(user)
        self._sessions[token] = session
        return _answer(201, _json(session.resource()),
                       [("X-Auth-Token", token), ("Location", LOCATION_BASE + session.path)])

    def _lookup(self, conn, key):
        if key == path_key(SESSIONS):
            members = [{"@odata.id": s.path} for s in self._sessions.values()]
            return {"@odata.id": SESSIONS, "Name": "Sessions", "Members": members,
                    "Members@odata.count": len(members)}
        session = self._session_at(key)
        if session is not None:
            return session.resource()
        tree = {path_key(p): r for p, r in BUILT_IN.items()}
        tree.update((path_key(p), r) for p, r in conn.scenario["redfish"].items())
        return copy.deepcopy(tree.get(key))

    def _session_at(self, key):
        return next((s for s in self._sessions.values() if path_key(s.path) == key), None)

    def _expanded(self, conn, resource):
        members = resource.get("Members")
        if isinstance(members, list):
            resource["Members"] = [
                self._lookup(conn, path_key(m["@odata.id"])) or m
                if isinstance(m, dict) and isinstance(m.get("@odata.id"), str) else m
                for m in members]
        return resource

    def reset(self):
        self._sessions = {}


class RedfishLog:
    """One JSON line per Redfish request, with the session token and the password masked."""

    def __init__(self, path):
        self._file = open(path, "w", encoding="utf-8")

    def write(self, conn, request, status):
        entry = {"conn": conn.number, "node": conn.node, "secure": conn.mode, "method": None,
                 "path": None, "headers": [], "body": None, "status": status}
        if request is not None:
            body = request.body.decode("utf-8", "replace")
            try:
                parsed = json.loads(body)
            except ValueError:
                parsed = None
            if isinstance(parsed, dict) and "Password" in parsed:
                body = _json(dict(parsed, Password=MASK)).decode()
            entry.update(method=request.method, path=request.target, body=body, headers=[
                [n, MASK if n.lower() == "x-auth-token" else v] for n, v in request.headers])
        self._file.write(json.dumps(entry) + "\n")
        self._file.flush()

    def close(self):
        self._file.close()
