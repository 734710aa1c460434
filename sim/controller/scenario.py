"""Scenario values: defaults, checks, and what the status response is built from."""

import copy
import re

from cryptography import x509

from constants import STATE_PRODUCTION


class ScenarioError(ValueError):
    pass


# Room for the flash-information text: the host's 189-byte answer buffer from offset 66.
PASS_STRING_ROOM = 189 - 66


def integer(low, high):
    def check(value):
        if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
            raise ScenarioError("must be an integer %d..%d" % (low, high))
    return check


def optional(check):
    def check_optional(value):
        if value is not None:
            check(value)
    return check_optional


def objects_by_id(value):
    if not isinstance(value, dict) or not all(isinstance(v, dict) for v in value.values()):
        raise ScenarioError("must be an object of id -> JSON object")
    if any(not re.fullmatch(r"[A-Za-z0-9_.-]+", k) for k in value):
        raise ScenarioError("ids are letters, digits, '_', '.', '-'")


def _firmware(value):
    if not isinstance(value, str) or not re.fullmatch(r"\d{1,3}\.\d{1,3}", value):
        raise ScenarioError('must be "MAJOR.MINOR"')
    if any(int(part) > 255 for part in value.split(".")):
        raise ScenarioError("major and minor must be 0..255")


def _build_date(value):
    match = re.fullmatch(r"(\d\d)/(\d\d)/(\d{4})", value) if isinstance(value, str) else None
    if not match:
        raise ScenarioError('must be "MM/DD/YYYY" or null')
    month, day, year = (int(g) for g in match.groups())
    if not (1 <= month <= 12 and 1 <= day <= 31 and 1990 <= year <= 2053):
        raise ScenarioError("month 1..12, day 1..31, year 1990..2053")


def _pass_string(value):
    if not isinstance(value, str) or len(value.encode()) > PASS_STRING_ROOM - 1 or "\0" in value:
        raise ScenarioError("must be text of at most %d bytes without NUL" % (PASS_STRING_ROOM - 1))


def _certificate(value):
    if value in ("rsa", "ec"):
        return
    if isinstance(value, dict) and set(value) == {"cert_file", "key_file"} and all(
            isinstance(v, str) and v for v in value.values()):
        return
    raise ScenarioError('must be "rsa", "ec" or {"cert_file": PATH, "key_file": PATH}')


def _users(value):
    if not isinstance(value, dict):
        raise ScenarioError("must be an object of user name -> entry")
    for name, entry in value.items():
        if not 0 < len(name.encode()) <= 127 or "\0" in name:
            raise ScenarioError("user names are 1..127 bytes without NUL")
        if not isinstance(entry, dict) or not set(entry) <= {"password", "certificate", "privileges"}:
            raise ScenarioError('user %r: entry keys are "password", "certificate", "privileges"' % name)
        password = entry.get("password")
        if password is not None and (not isinstance(password, str) or len(password.encode()) > 127
                                     or "\0" in password):
            raise ScenarioError("user %r: password is text of at most 127 bytes" % name)
        if "certificate" in entry:
            try:
                x509.load_pem_x509_certificate(entry["certificate"].encode())
            except (AttributeError, ValueError):
                raise ScenarioError("user %r: certificate is PEM text" % name) from None
        if "privileges" in entry:
            integer(0, 0xFFFFFFFF)(entry["privileges"])


# name -> (default, check); a later part of the simulator adds its own keys with add_key.
KEYS = {
    "generation": (5, integer(1, 255)),
    "model": (None, optional(integer(0, 255))),
    "firmware": ("2.10", _firmware),
    "build_date": ("07/21/2024", optional(_build_date)),
    "security_state": (3, integer(0, 255)),
    "certificate": ("rsa", _certificate),
    "users": ({}, _users),
    "pass_string": ("", _pass_string),
}

DEFAULT_PRIVILEGES = 0xFF


def add_key(name, default, check):
    KEYS[name] = (default, check)


class Scenario:
    def __init__(self, values=None):
        self._values = {name: copy.deepcopy(default) for name, (default, _) in KEYS.items()}
        for name, value in (values or {}).items():
            self.set(name, value)

    def set(self, name, value):
        if name not in KEYS:
            raise ScenarioError("unknown scenario key %r" % name)
        try:
            KEYS[name][1](value)
        except ScenarioError as error:
            raise ScenarioError("%s %s" % (name, error)) from None
        self._values[name] = copy.deepcopy(value)

    def __getitem__(self, name):
        return self._values[name]

    def effective_security_state(self):
        """Controllers before generation 5 always run as Production."""
        return self["security_state"] if self["generation"] >= 5 else STATE_PRODUCTION

    def status_fields(self):
        """Model byte, generation byte, major, minor and build-date word of the status response."""
        generation = self["generation"]
        model = self["model"]
        if model is None:
            model = {1: 3, 2: 4, 3: 5}.get(generation, 6)
        major, minor = (int(part) for part in self["firmware"].split("."))
        date = 0
        if self["build_date"] is not None:
            month, day, year = (int(part) for part in self["build_date"].split("/"))
            date = (year - 1990) << 10 | month << 6 | day << 1
        return model, generation, major, minor, date
