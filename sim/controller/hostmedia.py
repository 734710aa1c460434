"""What virtual media does to the host: an image inserted into the DVD device shows up as a new
CD-ROM drive in the host's /proc/sys/dev/cdrom/info and /sys/block, and leaves with the eject."""

import os
import posixpath
import re
import shutil
import urllib.parse

from resources import OEM

CDROM_INFO = "proc/sys/dev/cdrom/info"
BLOCK = "sys/block"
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
        if inserted and not os.path.isfile(self._image_file(image)):
            raise ValueError("the image %s cannot be read" % image)
        if "Oem" in change:
            device["Oem"] = change["Oem"]
        device.update(Image=image if inserted else None, Inserted=inserted,
                      ConnectedVia="URI" if inserted else "NotConnected")
        if dvd and inserted:
            self._attach(device["Id"])
        elif dvd:
            self._detach(device["Id"])

    def eject_all(self):
        for device_id in list(self._drives):
            self._detach(device_id)

    def _image_file(self, image):
        """The host-root file behind an image URL: a path, file:// or http(s):// URL."""
        match = re.fullmatch(r"(?:file://|https?://[^/?#]+)?(/[^?#]*)", image)
        if not match:
            return ""
        path = posixpath.normpath(urllib.parse.unquote(match.group(1)))
        return os.path.join(self._root, path.lstrip("/"))

    # -- host files -----------------------------------------------------------------------------------

    def _attach(self, device_id):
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

    def _detach(self, device_id):
        name = self._drives.pop(device_id, None)
        if name is None:
            return
        lines, names = self._read_info()
        self._write_info(lines, [n for n in names if n != name])
        shutil.rmtree(self._path(BLOCK, name), ignore_errors=True)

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
