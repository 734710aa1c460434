"""The controller's own Redfish resources: the service root, the providers and the namespaces they
own, the manager (clock, virtual media, certificate login settings) and the update service.

Resources the host can change keep a version number, which is their ETag: every change takes the
next number of one counter, so no two states of a resource share an ETag."""

import copy
import datetime
import gzip
import json
import re

from scenario import ScenarioError, add_key, objects_by_id
from stored import Stored, merge
from taskqueue import TaskQueue, host_change

REDFISH, LEGACY = "/redfish/v1", "/rest/v1"
AGENT_PAGES = ("", "settings", "systeminventory", "tasksettings")
MANAGER_PAGES = ("firmwaredriverbaselinesettings", "tasksettings")
OEM = "Norvale"
# (id, media types); the second device is the one whose image reaches the host as a DVD drive.
DEVICES = (("1", ["Floppy", "USBStick"]), ("2", ["CD", "DVD"]))
COMPONENT_URI = "/redfish/v1/UpdateService/ComponentRepository/%s/"


class Reply:
    """A resource operation's outcome: status, JSON body (or None), version for the ETag,
    further headers, and for errors the message and Redfish MessageId."""

    def __init__(self, status, body=None, version=None, headers=(), message=None, message_id=None):
        self.status, self.body, self.version = status, body, version
        self.headers, self.message, self.message_id = list(headers), message, message_id


def error(status, message, message_id=None):
    return Reply(status, message=message, message_id=message_id)


def key_of(path):
    """Paths match without regard to case, with or without trailing '/'."""
    key = path.lower()
    while len(key) > 1 and key.endswith("/"):
        key = key[:-1]
    return key


# -- scenario keys ------------------------------------------------------------------------------------

def _boolean(value):
    if not isinstance(value, bool):
        raise ScenarioError("must be true or false")


def _text_list(value):
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise ScenarioError("must be a list of texts")


def _optional_text(value):
    if value is not None and not isinstance(value, str):
        raise ScenarioError("must be a text or null")


def _certificate_authentication(value):
    if not isinstance(value, dict) or not set(value) <= {"CertificateLoginEnabled", "StrictCACModeEnabled"} \
            or not all(isinstance(v, bool) for v in value.values()):
        raise ScenarioError("must be an object of CertificateLoginEnabled, StrictCACModeEnabled -> bool")


def _server_settings(value):
    if value is None:
        return
    if not isinstance(value, dict) or not set(value) <= set(MANAGER_PAGES) \
            or not all(isinstance(v, dict) for v in value.values()):
        raise ScenarioError("must be null or an object of %s -> JSON object" % ", ".join(MANAGER_PAGES))


add_key("legacy", False, _boolean)
add_key("external_managers", [], _text_list)
add_key("clock", None, _optional_text)
add_key("certificate_authentication", {"CertificateLoginEnabled": False, "StrictCACModeEnabled": False},
        _certificate_authentication)
add_key("server_settings", None, _server_settings)
add_key("components", {}, objects_by_id)


# -- helpers ------------------------------------------------------------------------------------------

def collection(odata_id, name, member_ids):
    members = [{"@odata.id": m} for m in member_ids]
    return {"@odata.id": odata_id, "Name": name, "Members": members, "Members@odata.count": len(members)}


def parse_json(text):
    """JSON from the host; ValueError for anything that is not (too deep a nesting too)."""
    try:
        return json.loads(text)
    except RecursionError:
        raise ValueError("the JSON nests too deep") from None


def json_object(body):
    try:
        value = parse_json(body)
    except ValueError:
        value = None
    if not isinstance(value, dict):
        raise ValueError("the body is not a JSON object")
    return value


class Tree:
    def __init__(self, media, scenario_of):
        self._media = media             # the host side of virtual media
        self._scenario_of = scenario_of
        self._version = 0

    @property
    def scenario(self):
        return self._scenario_of()

    def _next(self):
        self._version += 1
        return self._version

    def start(self):
        """Everything the host changed is forgotten; the seeded resources come from the scenario."""
        self.legacy = self.scenario["legacy"]
        self.base = LEGACY if self.legacy else REDFISH
        self.slash = "" if self.legacy else "/"
        self.providers = {}        # id -> Stored, in creation order
        self.pages = {}            # agent page name -> Stored (written pages only)
        self.stores = {}           # registry and schema key -> JSON value
        self._seed_manager_pages()
        self.tasks = TaskQueue(lambda: self.scenario, self._next)
        self._media.eject_all()
        self.devices = {}
        for device_id, types in DEVICES:
            body = {"@odata.id": self.uri("/Managers/1/VirtualMedia/%s" % device_id),
                    "@odata.type": "#VirtualMedia.v1_2_0.VirtualMedia", "Id": device_id,
                    "Name": "VirtualMedia", "MediaTypes": types, "Image": None, "Inserted": False,
                    "WriteProtected": True, "ConnectedVia": "NotConnected"}
            if "DVD" in types:
                body["Oem"] = {OEM: {"BootOnNextServerReset": False}}
            self.devices[device_id] = Stored(body, self._next())

    def _seed_manager_pages(self):
        settings = self.scenario["server_settings"]
        self.manager_pages = None if settings is None else {
            page: Stored(copy.deepcopy(settings.get(page, {})), self._next()) for page in MANAGER_PAGES}

    def scenario_changed(self, name):
        """Setting a key that seeds changeable resources starts those afresh."""
        {"legacy": self.start, "server_settings": self._seed_manager_pages,
         "update_tasks": self.tasks.seed, "task_progress": self.tasks.restart_progress}.get(name, lambda: None)()

    def uri(self, tail):
        """A URI of the controller's own flavour: legacy ones have no trailing '/'."""
        return self.base + tail + self.slash

    def namespace(self, name):
        return self.uri("/systems/1/%s" % name)

    # -- dispatch -------------------------------------------------------------------------------------

    def request(self, method, key, body, provider, by_host=True):
        """One request on the tree; key is the normalised path without query. None: no such path.
        by_host: a host's own request, not a look of the tests or of a collection's expansion."""
        self._by_host = by_host
        for pattern, handler in self._routes():
            match = re.fullmatch(pattern, key)
            if match:
                return handler(method, body, provider, *match.groups())
        return None

    def _routes(self):
        base = re.escape(self.base.lower())
        return [
            (r"/redfish/v1", self._service_root),
            (base + r"/providers", self._providers),
            (base + r"/providers/([^/]+)", self._provider),
            (base + r"/systems/1/ulvaantamsel(?:/([^/]+))?", self._agent_page),
            (base + r"/systems/1/ulvaanserversettings/([^/]+)", self._manager_page),
            (r"/(?:redfish|rest)/v1/((?:registrystore|schemastore)/.+)", self._store),
            (base + r"/managers", self._managers),
            (base + r"/managers/1", self._manager),
            (base + r"/managers/1/datetime", self._clock),
            (base + r"/managers/1/virtualmedia", self._media_collection),
            (base + r"/managers/1/virtualmedia/([^/]+)", self._device),
            (r"/redfish/v1/managers/1/securityservice/certificateauthentication", self._certificate_settings),
            (r"/redfish/v1/updateservice", self._update_service),
            (r"/redfish/v1/updateservice/updatetaskqueue", self._task_queue),
            (r"/redfish/v1/updateservice/updatetaskqueue/([^/]+)", self._task),
            (r"/redfish/v1/updateservice/componentrepository", self._repository),
            (r"/redfish/v1/updateservice/componentrepository/([^/]+)", self._component),
        ]

    # -- resources ------------------------------------------------------------------------------------

    @staticmethod
    def _only(method, *allowed):
        if method not in allowed:
            return error(405, "%s is not served here" % method, "Base.1.0.ActionNotSupported")
        return None

    def _service_root(self, method, body, provider):
        return self._only(method, "GET") or Reply(200, {
            "@odata.id": "/redfish/v1/", "@odata.type": "#ServiceRoot.v1_5_0.ServiceRoot",
            "Id": "RootService", "Name": "Root Service", "RedfishVersion": "1.6.0",
            "SessionService": {"@odata.id": "/redfish/v1/SessionService/"},
            "Managers": {"@odata.id": self.uri("/Managers")},
            "UpdateService": {"@odata.id": "/redfish/v1/UpdateService/"},
            "Oem": {OEM: {"Manager": [{"ExternalManager": name}
                                      for name in self.scenario["external_managers"]]}}})

    def _provider_uri(self, provider_id):
        return self.uri("/Providers/%s" % provider_id)

    def _providers(self, method, body, provider):
        refused = self._only(method, "GET", "POST")
        if refused:
            return refused
        if method == "GET":
            links = [self._provider_uri(p) for p in self._provider_ids()]
            if self.legacy:
                return Reply(200, {"links": {"self": {"href": self.uri("/Providers")},
                                             "Member": [{"href": link} for link in links]},
                                   "Total": len(links), "Type": "Collection.1.0.0"})
            return Reply(200, collection(self.uri("/Providers"), "Providers", links))
        try:
            record = json_object(body)
        except ValueError as problem:
            return error(400, str(problem), "Base.1.0.MalformedJSON")
        # The provider header names the provider, so a repeated POST finds it again.
        found = next((i for i, p in self.providers.items() if p.body["ProviderId"] == provider), None)
        if found is None:
            found = str(max([1] + [int(i) for i in self.providers]) + 1)   # 1: the management product's
            self.providers[found] = Stored(dict(record, ProviderId=provider), self._next())
        return Reply(201, self._provider_body(found), self.providers[found].version,
                     [("Location", "https://127.0.0.1" + self._provider_uri(found))])

    def _provider_ids(self):
        return (["1"] if self.manager_pages is not None else []) + list(self.providers)

    def _provider_body(self, provider_id):
        if provider_id == "1":
            body, resource = {"ProviderId": "ULVAAN-PELORN-PROVIDER"}, ("ulvaanserversettings", "UlvaanServerSettings")
        else:
            body, resource = dict(self.providers[provider_id].body), ("ulvaantamsel", "UlvaanTamsel")
        link = self._provider_uri(provider_id)
        body.update({"Id": provider_id, "Resources": [{"href": self.namespace(resource[0]), "Type": resource[1]}]})
        if self.legacy:
            body["links"] = {"self": {"href": link}}
        else:
            body["@odata.id"] = link
        return body

    def _provider(self, method, body, provider, provider_id):
        if provider_id not in self._provider_ids():
            return None
        refused = self._only(method, "GET", "DELETE")
        if refused:
            return refused
        if method == "DELETE":
            if provider_id == "1":
                return error(400, "the management product's provider is not the host's to delete")
            del self.providers[provider_id]
            if not self.providers:
                self.pages = {}      # the namespace goes with its provider
            return Reply(200, {"@Message.ExtendedInfo": [{"MessageId": "Base.1.0.Success"}]})
        version = self.providers[provider_id].version if provider_id in self.providers else 0
        return Reply(200, self._provider_body(provider_id), version)

    def _agent_page(self, method, body, provider, page):
        page = page or ""
        if page not in AGENT_PAGES or not self.providers:
            return None              # the namespace exists once the host registered its provider
        key = "Type" if self.legacy else "@odata.type"
        before = self.pages.get(page)
        kind = before.body.get(key) if before is not None else None
        reply = self._page(method, body, self.pages, page, ("GET", "PUT", "PATCH"))
        kind = kind or self._registered_type(page)
        if method != "GET" and reply.status == 200 and kind is not None:
            # The service keeps the page's type when a write leaves it out.
            self.pages[page].body.setdefault(key, kind)
        return reply

    def _registered_type(self, page):
        """The type a provider registered for the agent's page, or None."""
        path = self.namespace("ulvaantamsel").rstrip("/") + ("/" + page if page else "")
        wanted = key_of(path).rpartition("/systems/")[2]
        for stored in self.providers.values():
            for resource in stored.body.get("Resources") or ():
                if isinstance(resource, dict) and isinstance(resource.get("href"), str) \
                        and key_of(resource["href"]).rpartition("/systems/")[2] == wanted \
                        and isinstance(resource.get("Type"), str):
                    return resource["Type"]
        return None

    def _manager_page(self, method, body, provider, page):
        if self.manager_pages is None or page not in MANAGER_PAGES:
            return None
        # The agent rewrites the whole baseline page when it clears or publishes its request state.
        allowed = ("GET", "PUT", "PATCH") if page == "firmwaredriverbaselinesettings" else ("GET", "PATCH")
        return self._page(method, body, self.manager_pages, page, allowed)

    def _page(self, method, body, pages, page, allowed):
        refused = self._only(method, *allowed)
        if refused:
            return refused
        if method == "GET":
            stored = pages.get(page)
            return Reply(204) if stored is None else Reply(200, stored.body, stored.version)
        try:
            value = json_object(body)
        except ValueError as problem:
            return error(400, str(problem), "Base.1.0.MalformedJSON")
        if method == "PUT":
            pages[page] = Stored(value, self._next())
        else:
            stored = pages.setdefault(page, Stored({}, 0))
            merge(stored.body, value)
            stored.version = self._next()
        return Reply(200, pages[page].body, pages[page].version)

    def _store(self, method, body, provider, name):
        refused = self._only(method, "GET", "PUT")
        if refused:
            return refused
        if method == "GET":
            return None if key_of(name) not in self.stores else Reply(200, self.stores[key_of(name)])
        try:
            self.stores[key_of(name)] = parse_json(gzip.decompress(body))
        except (OSError, EOFError, ValueError):
            return error(400, "registries and schemas are gzip-compressed JSON", "Base.1.0.MalformedJSON")
        return Reply(200, {"@odata.id": "/" + name})

    def _managers(self, method, body, provider):
        return self._only(method, "GET") or Reply(200, collection(
            self.uri("/Managers"), "Managers", [self.uri("/Managers/1")]))

    def _manager(self, method, body, provider):
        return self._only(method, "GET") or Reply(200, {
            "@odata.id": self.uri("/Managers/1"), "@odata.type": "#Manager.v1_5_0.Manager", "Id": "1",
            "Name": "Manager", "ManagerType": "BMC",
            "DateTime": {"@odata.id": self.uri("/Managers/1/DateTime")},
            "VirtualMedia": {"@odata.id": self.uri("/Managers/1/VirtualMedia")}})

    def _clock(self, method, body, provider):
        clock = self.scenario["clock"]
        if clock is None:
            clock = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        return self._only(method, "GET") or Reply(200, {
            "@odata.id": self.uri("/Managers/1/DateTime"), "Id": "DateTime", "DateTime": clock,
            "TimeZone": {"Name": "Coordinated Universal Time"}})

    def _media_collection(self, method, body, provider):
        return self._only(method, "GET") or Reply(200, collection(
            self.uri("/Managers/1/VirtualMedia"), "Virtual Media",
            [d.body["@odata.id"] for d in self.devices.values()]))

    def _changeable(self, method, body, stored, apply):
        """GET or PATCH of a resource the host changes; apply(resource, change) raises ValueError,
        before it changes anything, for what the controller refuses."""
        if stored is None:
            return None
        refused = self._only(method, "GET", "PATCH")
        if refused:
            return refused
        if method == "PATCH":
            try:
                apply(stored.body, json_object(body))
            except ValueError as problem:
                return error(400, str(problem), "Base.1.0.PropertyValueNotInList")
            stored.version = self._next()
        return Reply(200, stored.body, stored.version)

    def _device(self, method, body, provider, device_id):
        return self._changeable(method, body, self.devices.get(device_id), self._media.change)

    def _certificate_settings(self, method, body, provider):
        return self._only(method, "GET") or Reply(200, dict(self.scenario["certificate_authentication"], **{
            "@odata.id": "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/"}))

    def _update_service(self, method, body, provider):
        return self._only(method, "GET") or Reply(200, {
            "@odata.id": "/redfish/v1/UpdateService/", "Id": "UpdateService", "Name": "Update Service",
            "UpdateTaskQueue": {"@odata.id": "/redfish/v1/UpdateService/UpdateTaskQueue/"},
            "ComponentRepository": {"@odata.id": "/redfish/v1/UpdateService/ComponentRepository/"}})

    def _task_queue(self, method, body, provider):
        return self._only(method, "GET") or Reply(200, collection(
            "/redfish/v1/UpdateService/UpdateTaskQueue/", "Update Task Queue",
            [t.body["@odata.id"] for t in self.tasks.current()]))

    def _task(self, method, body, provider, task_id):
        return self._changeable(method, body, self.tasks.get(task_id, self._by_host), host_change)

    def _repository(self, method, body, provider):
        return self._only(method, "GET") or Reply(200, collection(
            "/redfish/v1/UpdateService/ComponentRepository/", "Component Repository",
            [COMPONENT_URI % c for c in self.scenario["components"]]))

    def _component(self, method, body, provider, component_id):
        found = next((k for k in self.scenario["components"] if k.lower() == component_id), None)
        if found is None:
            return None
        return self._only(method, "GET") or Reply(200, dict(self.scenario["components"][found], **{
            "@odata.id": COMPONENT_URI % found}))

