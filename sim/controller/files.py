"""File helpers of the simulated controller."""

import os


def write_atomic(path, data):
    """Readers see the old content or the new, never a part."""
    temp = path + ".tmp"
    with open(temp, "wb") as f:
        f.write(data)
    os.replace(temp, path)
