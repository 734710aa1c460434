#!/usr/bin/python3
"""Builds the downloads a test installs: offline bundles for the esxcli stand-in and small trux
executables, wrapped in 0 to 3 levels of zips. Nothing binary is kept in the repository.

    makebundle.py OUT --installable NAME [--kind software|firmware|trux] [--depth N]
                  [--component NAME] [--version V] [--answers A,B] [--reboot] [--unsigned]
                  [--exit N] [--not-a-bundle] [--extra-entry NAME] [--padding BYTES] [--prints BYTES]
                  [--reads-input]

--depth 0 writes the installable itself to OUT; N wraps it in N zips, OUT being the outermost.
--answers are the esxcli stand-in's console answers, one an install (ok, reboot-message,
unchanged, untrusted, acceptance, downgrade, garbled). --exit is the exit status of the trux or
of the firmware bundle's Execute_Component. --extra-entry adds an entry of that name (any text,
"../x" included) to the outermost zip. --padding adds an entry "padding.bin" of that many random
bytes to the outermost zip, for downloads of a realistic size. --prints makes the firmware bundle's
Execute_Component print that many bytes of output lines before its last line; --reads-input makes it
read its standard input to its end first.
"""
import argparse
import io
import json
import os
import sys
import zipfile

SIM_BIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin")


def _zip(entries):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in entries:
            archive.writestr(name, content)
    return data.getvalue()


def offline_bundle(descriptor, metadata=True):
    """A bundle zip: metadata.zip marks it as an offline bundle, sim-bundle.json says what it installs."""
    entries = [("sim-bundle.json", json.dumps(descriptor))]
    if metadata:
        entries.insert(0, ("metadata.zip", _zip([("vmware.xml", "<metadata/>")])))
    return _zip(entries)


def trux(exit_status):
    """A self-extracting component: records its call, appends its log section, exits as told."""
    return ("#!/usr/bin/python3\n"
            "import os, sys\n"
            "sys.path.insert(0, %r)\n"
            "import _standin\n"
            "args = _standin.record_call()\n"
            "name = os.path.basename(sys.argv[0])\n"
            "with open('/var/zem/Component.log', 'a') as log:\n"
            "    log.write('%%s in %%s with %%s\\nExit Status: %d\\n' %% (name, os.getcwd(), ' '.join(args)))\n"
            "print('extracting ' + name)\n"
            "sys.exit(%d)\n" % (SIM_BIN, exit_status, exit_status))


def wrap(name, content, depth, extra_entries=(), padding=0):
    """content named name, inside depth zips; the outermost also holds extra_entries and the padding."""
    stem = name.rsplit(".", 1)[0]
    for level in range(depth, 0, -1):
        entries = [(name, content)]
        if level == 1:
            entries = [(entry, "extra") for entry in extra_entries] + entries
            if padding:
                entries.append(("padding.bin", os.urandom(padding)))
        content = _zip(entries)
        name = "%s-level%d.zip" % (stem, level)
    return content


def build(args):
    if args.kind == "trux":
        payload = trux(args.exit).encode()
    else:
        descriptor = {"name": args.component or args.installable.split("_")[0], "version": args.version,
                      "answers": args.answers.split(","), "reboot": args.reboot, "signed": not args.unsigned,
                      "execute_status": args.exit, "execute_prints": args.prints,
                      "execute_reads_input": args.reads_input}
        payload = offline_bundle(descriptor, metadata=not args.not_a_bundle)
    return wrap(args.installable, payload, args.depth, args.extra_entry, args.padding)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--installable", required=True)
    parser.add_argument("--kind", choices=("software", "firmware", "trux"), default="software")
    parser.add_argument("--depth", type=int, default=1, choices=range(0, 5))
    parser.add_argument("--component")
    parser.add_argument("--version", default="1.0.0-1OEM.700")
    parser.add_argument("--answers", default="ok")
    parser.add_argument("--reboot", action="store_true")
    parser.add_argument("--unsigned", action="store_true")
    parser.add_argument("--exit", type=int, default=0)
    parser.add_argument("--not-a-bundle", action="store_true")
    parser.add_argument("--extra-entry", action="append", default=[])
    parser.add_argument("--padding", type=int, default=0)
    parser.add_argument("--prints", type=int, default=0)
    parser.add_argument("--reads-input", action="store_true")
    args = parser.parse_args(argv)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "wb") as f:
        f.write(build(args))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
