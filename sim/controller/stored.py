"""Resources the host changes: their body and version (the ETag), and how a PATCH merges."""


class Stored:
    def __init__(self, body, version):
        self.body, self.version = body, version


def merge(target, patch):
    """PATCH semantics: objects merge member by member, every other value replaces."""
    for name, value in patch.items():
        if isinstance(value, dict) and isinstance(target.get(name), dict):
            merge(target[name], value)
        else:
            target[name] = value
