"""What virtual media does to the host: an image inserted into the DVD device shows up as a new
CD-ROM drive in the host's /proc/sys/dev/cdrom/info and /sys/block, and leaves with the eject. A
host whose description sets "automount" also mounts the new drive at /media/<drive> by itself."""

import json
import os
import posixpath
import re
import shutil
import sys
import urllib.parse

from resources import OEM

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bin"))
import _mounttable  # noqa: E402

CDROM_INFO = "proc/sys/dev/cdrom/info"
BLOCK = "sys/block"
STATE = "run/simhost"
EMPTY_INFO = "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\n"
VENDOR, MODEL = "Norvale", "Virtual DVD-ROM"


class HostMedia:
    def __init__(self, root):
        self._root = root
        self._drives = {}        # device id -> drive name on the host

    def change(self, device, change):
        """Applies a PATCH of a virtual-media device; ValueError for what the controller refuses."""
        dvd = "DVD" in device["MediaTypes"]
        unknown = set(change) - {"Image", "Inserted"} - ({"Oem"} if dvd else set())
        if unknown:
            raise ValueError("the device takes no %s" % ", ".join(sorted(unknown)))
        if "Oem" in change and not _boot_option(change["Oem"]):
            raise ValueError('Oem takes only {"%s": {"BootOnNextServerReset": true or false}}' % OEM)
        image = change.get("Image", device["Image"])
        if image is not None and (not isinstance(image, str) or not image):
            raise ValueError("Image is a URL or null")
        inserted = change.get("Inserted", image is not None if "Image" in change else device["Inserted"])
        if not isinstance(inserted, bool):
            raise ValueError("Inserted is true or false")
        if inserted and image is None:
            raise ValueError("no image to insert")
        if inserted and not os.path.isfile(self._path(self._image_path(image).lstrip("/"))):
            raise ValueError("the image %s cannot be read" % image)
        if "Oem" in change:
            device["Oem"] = change["Oem"]
        device.update(Image=image if inserted else None, Inserted=inserted,
                      ConnectedVia="URI" if inserted else "NotConnected")
        if dvd and inserted:
            self._attach(device["Id"], self._image_path(image))
        elif dvd:
            self._detach(device["Id"])

    def eject_all(self):
        for device_id in list(self._drives):
            self._detach(device_id)

    @staticmethod
    def _image_path(image):
        """The host path behind an image URL: a path, file:// or http(s):// URL."""
        match = re.fullmatch(r"(?:file://|https?://[^/?#]+)?(/[^?#]*)", image)
        if not match:
            return "/"
        return posixpath.normpath(urllib.parse.unquote(match.group(1)))

    # -- host files -----------------------------------------------------------------------------------

    def _attach(self, device_id, image):
        if device_id in self._drives:
            return
        lines, names = self._read_info()
        taken = set(names) | set(os.listdir(self._path(BLOCK)) if os.path.isdir(self._path(BLOCK)) else ())
        name = next("sr%d" % i for i in range(len(taken) + 1) if "sr%d" % i not in taken)
        self._write_info(lines, names + [name])
        device = self._path(BLOCK, name, "device")
        os.makedirs(device, exist_ok=True)
        for file_name, text in (("vendor", VENDOR), ("model", MODEL)):
            with open(os.path.join(device, file_name), "w") as f:
                f.write(text + "\n")
        self._drives[device_id] = name
        state = self._path(STATE)
        os.makedirs(state, exist_ok=True)
        _mounttable.set_drive_image(state, name, image)
        if self._automount():
            os.makedirs(self._path("media", name), exist_ok=True)
            _mounttable.mount_image(state, self._root, image, "/dev/" + name, "/media/" + name)

    def _detach(self, device_id):
        name = self._drives.pop(device_id, None)
        if name is None:
            return
        lines, names = self._read_info()
        self._write_info(lines, [n for n in names if n != name])
        shutil.rmtree(self._path(BLOCK, name), ignore_errors=True)
        state = self._path(STATE)
        os.makedirs(state, exist_ok=True)
        _mounttable.set_drive_image(state, name, None)
        _mounttable.unmount(state, self._root, "/dev/" + name)

    def _automount(self):
        try:
            with open(self._path(STATE, "host.json")) as f:
                return json.load(f).get("automount", False) is True
        except (OSError, ValueError):
            return False

    def _path(self, *parts):
        return os.path.join(self._root, *parts)

    def _read_info(self):
        try:
            with open(self._path(CDROM_INFO)) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            lines = EMPTY_INFO.splitlines()
        line = next((l for l in lines if l.lower().startswith("drive name:")), "drive name:")
        return lines, line[len("drive name:"):].split()

    def _write_info(self, lines, names):
        line = "drive name:" + ("\t\t" + "\t".join(names) if names else "")
        index = next((i for i, l in enumerate(lines) if l.lower().startswith("drive name:")), None)
        if index is None:
            lines.append(line)
        else:
            lines[index] = line
        path = self._path(CDROM_INFO)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + ".tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(path + ".tmp", path)


def _boot_option(oem):
    return isinstance(oem, dict) and set(oem) == {OEM} and isinstance(oem[OEM], dict) \
        and set(oem[OEM]) == {"BootOnNextServerReset"} and isinstance(oem[OEM]["BootOnNextServerReset"], bool)
