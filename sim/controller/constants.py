"""Protocol constants of the simulated controller (independent of the agent's sources)."""

# Key-derivation label and context the agent and the controller both use for ECDHE.
KDF_LABEL = b"TAMSELKD"
KDF_CONTEXT = b"OSTRELCHANNEL1"

NODE_DIR = "vmfs/devices/char/vmkdriver"
NODE_NAME = "ulvaanostrel-d0ccb%d"
MAX_NODES = 24

READY_FILE = "controller.ready"
CONTROL_SOCKET = "controller.ctl"
REQUEST_LOG = "controller-requests.jsonl"
EVENT_LOG = "controller-events.jsonl"
REDFISH_LOG = "controller-redfish.jsonl"
CERT_FILE = "controller-cert.pem"

# Open-status byte sent right after accept.
OPEN_OK = 0
OPEN_DENIED = 13
OPEN_BUSY = 16

HEADER_SIZE = 8
MAX_PACKET = 4096
SIZE_MASK = 0x3FFF
FLAG_ENCRYPTED = 0x01
TOKEN_SIZE = 32
TAG_SIZE = 16
REQUEST_OVERHEAD = TOKEN_SIZE + TAG_SIZE

SERVICE_CONTROLLER = 0
SERVICE_RECORDER = 17

COMMAND_MASK = 0x7FFF  # bit 15 of a command code is not part of it

CMD_STATUS = 0x0002
CMD_PROBE = 0x0124
CMD_CERTIFICATE = 0x0140
CMD_KEY_AGREEMENT = 0x0141
CMD_LOGIN = 0x0078
CMD_CERT_LOGIN = 0x014A
CMD_PING = 0x0FFF
CMD_BLOB = 0x011C
CMD_BLOB_LIST = 0x0108
CMD_REPOSITORY = 0x0129
CMD_FLASH_INFO = 0x0050
CMD_RECORDER = 0x0000
CMD_ERROR = 0xFFFF

# Commands that travel in the clear even on a secured connection.
UNPROTECTED_COMMANDS = frozenset({CMD_STATUS, CMD_CERTIFICATE, CMD_KEY_AGREEMENT, CMD_PING})

SEQ_STATUS = 0xFF01
SEQ_PROBE = 0xFF02
SEQ_CERTIFICATE = 0xFF03
SEQ_KEY_AGREEMENT = 0xFF04
SEQ_LOGIN = 0xFF05
SEQ_LOGOUT = 0xFF06
SEQ_CERT_LOGIN = 0xFF07
SEQ_PING = 0xFFEE
SEQ_COUNTER_MAX = 0xFFFE

# Codes carried by error responses (u32 at offset 8).
ERR_UNKNOWN_COMMAND = 0xFFFF0001
ERR_MALFORMED = 0xFFFF0002
ERR_ACCESS_DENIED = 0xFFFF0004

# Security states of the status response.
STATE_PRODUCTION = 3
STATE_HIGH_SECURITY = 4
STATE_FIPS = 5
STATE_CNSA = 6

# BLOB store command statuses (the host maps 101 -> 6 and 200+n -> n).
BLOB_OK = 0
BLOB_BAD_ARGUMENT = 2
BLOB_BUSY = 101
BLOB_NOT_FOUND = 204
BLOB_PRECONDITION = 212
BLOB_TOO_LARGE = 217
