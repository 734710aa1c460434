"""What the controller remembers of each host process across its connections: the sequence numbers
it used and the multi-request operations it has under way (a host repeats a request on a new
connection after resetting its channel, so these outlive a connection)."""

import os
import socket
import struct

# The host's command counter comes back to a number only after going round its whole range, so a
# number seen again within half of it is a reuse, not the counter's wrap.
REUSE_DISTANCE = 0x8000


class Peer:
    def __init__(self):
        self._used = {}        # service -> {sequence: requests of that service seen before it}
        self._counts = {}      # service -> counter requests seen
        self._last = {}        # service -> (sequence, plaintext) of the latest request
        self.forget_operations()

    def forget_operations(self):
        """The operations under way end with the store and the scenario they ran on."""
        self.informed = set()  # BLOB names whose GetInfo was answered, until they are read whole
        self.listings = {}     # namespace -> the count the next listing request must carry
        self.transfers = {}    # repository file name -> offset of the next chunk of its download

    def sequence_reused(self, service, seq, data, repeat_allowed, channel):
        """Records a counter sequence; True when this process used it recently. A repeat of the
        process's latest request, byte for byte, is not a reuse where the host resends a request
        after resetting its channel: on another channel, never twice on one."""
        last = self._last.get(service)
        self._last[service] = (seq, data, channel)
        if repeat_allowed and last is not None and last[:2] == (seq, data) and last[2] != channel:
            return False
        used = self._used.setdefault(service, {})
        count = self._counts.get(service, 0)
        self._counts[service] = count + 1
        previous = used.get(seq)
        used[seq] = count
        return previous is not None and count - previous < REUSE_DISTANCE


def process_key(sock):
    """The connecting process: its pid and start time (pids are reused, the pair is not)."""
    pid = struct.unpack("3i", sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                              struct.calcsize("3i")))[0]
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return pid, int(f.read().rpartition(b")")[2].split()[19])
    except (OSError, IndexError, ValueError):
        return pid, None
