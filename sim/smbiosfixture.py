#!/usr/bin/python3
"""Writes an SMBIOS table file for a simulated host: a 31-byte entry point (ignored), the
controller's record (type 224), optionally a host-interface record (type 42) announcing a Redfish
service over IPv4, and the end record (type 127)."""

import argparse
import ipaddress
import struct
import sys


def structure(kind, handle, formatted, strings=()):
    text = b"".join(s + b"\0" for s in strings) or b"\0"
    return struct.pack("<BBH", kind, 4 + len(formatted), handle) + formatted + text + b"\0"


def redfish_over_ip(address, port, host_name):
    """Protocol record type 4: service address format 1 (IPv4) at 51, the address at 52, the
    port (little-endian, 0 meaning 443) at 84, the host name's length at 90 and the name at 91."""
    data = bytearray(91)
    data[17] = 1
    data[18:22] = bytes([127, 0, 0, 2])
    data[51] = 1
    data[52:56] = ipaddress.IPv4Address(address).packed
    data[84:86] = struct.pack("<H", port)
    data[90] = len(host_name)
    data += host_name
    return bytes([4, len(data)]) + bytes(data)


def host_interface(address, port, host_name):
    # Interface type 0x40 (network), 8 bytes of interface data starting with device type 2.
    interface = bytes([0x40, 8, 2]) + bytes(7)
    return interface + bytes([1]) + redfish_over_ip(address, port, host_name)


def table(tpm, vnic):
    records = structure(224, 1, bytes([1 if tpm else 0, 0, 3]))
    if vnic is not None:
        records += structure(42, 2, host_interface(*vnic))
    return bytes(31) + records + structure(127, 0xFFFF, b"")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output", help="the table file (in a host: /vmfs/devices/char/mem/smbios)")
    parser.add_argument("--address", help="IPv4 address of the Redfish service; without it no type 42")
    parser.add_argument("--port", type=int, default=0, help="its port, 0..65535 (0 means 443)")
    parser.add_argument("--host-name", default="ostrel", help="the service's host name")
    parser.add_argument("--no-tpm", action="store_true", help="the controller reports no TPM")
    args = parser.parse_args()
    if not 0 <= args.port <= 65535:
        parser.error("--port must be 0..65535")
    vnic = None
    if args.address:
        name = args.host_name.encode()
        if len(name) > 150:
            parser.error("--host-name is at most 150 bytes")
        vnic = (args.address, args.port, name)
    with open(args.output, "wb") as f:
        f.write(table(not args.no_tpm, vnic))
    return 0


if __name__ == "__main__":
    sys.exit(main())
