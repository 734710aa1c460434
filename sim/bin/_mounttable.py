"""The host's mount table and the images in its virtual CD-ROM drives, shared by the mount and
umount stand-ins and by the simulated controller's virtual media (the host's automounter).

STATE/mounts holds one "<device> on <mount point> type <fs> (<options>)" line a mount, as `mount`
lists them; STATE/media.json maps a drive name ("sr1") to the host path of its image. An image is a
zip archive of the medium's tree. Paths are host paths, found below ROOT."""
import fcntl
import json
import os
import shutil
import zipfile
from contextlib import contextmanager


@contextmanager
def _locked(state):
    with open(os.path.join(state, "host.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def _read(path, default):
    try:
        with open(path) as f:
            return f.read() if default == "" else json.load(f)
    except (OSError, ValueError):
        return default


def _write(path, text):
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


def listing(state):
    return _read(os.path.join(state, "mounts"), "")


def drive_image(state, drive):
    return _read(os.path.join(state, "media.json"), {}).get(drive)


def set_drive_image(state, drive, image):
    with _locked(state):
        media = _read(os.path.join(state, "media.json"), {})
        if image is None:
            media.pop(drive, None)
        else:
            media[drive] = image
        _write(os.path.join(state, "media.json"), json.dumps(media))


def _fields(line):
    parts = line.split(" ")
    return parts[0], parts[2] if len(parts) > 2 else ""


def mount_image(state, root, image, device, mount_point):
    """Copies the image's tree into the mount point and lists the mount; the reason when it cannot."""
    target = os.path.join(root, mount_point.lstrip("/"))
    if not os.path.isdir(target):
        return "mount point %s does not exist" % mount_point
    with _locked(state):
        lines = listing(state).splitlines()
        if any(_fields(line)[1] == mount_point for line in lines):
            return "%s is already mounted" % mount_point
        try:
            with zipfile.ZipFile(os.path.join(root, image.lstrip("/"))) as medium:
                medium.extractall(target)
        except (OSError, zipfile.BadZipFile):
            return "wrong fs type, bad superblock on %s" % device
        lines.append("%s on %s type iso9660 (ro)" % (device, mount_point))
        _write(os.path.join(state, "mounts"), "".join(line + "\n" for line in lines))
    return None


def unmount(state, root, wanted):
    """Drops the mounts whose mount point or device is wanted and empties their mount points;
    False when nothing was mounted there."""
    with _locked(state):
        lines = listing(state).splitlines()
        gone = [line for line in lines if wanted in _fields(line)]
        if not gone:
            return False
        _write(os.path.join(state, "mounts"), "".join(line + "\n" for line in lines if line not in gone))
    for line in gone:
        target = os.path.join(root, _fields(line)[1].lstrip("/"))
        for entry in os.listdir(target) if os.path.isdir(target) else ():
            path = os.path.join(target, entry)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
    return True
