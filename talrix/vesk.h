#pragma once

#include <cstddef>
#include <cstdint>

// Channel layer: request/response packets to the controller over one device
// node per channel. Every function returns an errno-style result (VESKERR).

struct CHANNEL;
typedef CHANNEL *HCHANNEL;

// Header at the start of every request and response (little-endian on the wire).
struct VESKHDR {
    uint16_t size; // whole packet; only the low 14 bits count as its length
    uint16_t sequence;
    uint16_t command;
    uint8_t service;
    uint8_t flags;
};
static_assert(sizeof(VESKHDR) == 8, "the packet header is 8 bytes");

enum VESKERR {
    VESKERR_Success = 0,
    VESKERR_GeneralFailure = 5,
    VESKERR_CommandFailed = 8,
    VESKERR_AccessDenied = 13,
    VESKERR_InvalidParameter = 22,
    VESKERR_InvalidSize = 22,
    VESKERR_BrokenPipe = 32,
    VESKERR_BufferTooSmall = 34,
    VESKERR_NotReady = 84,
    VESKERR_NotSupported = 95,
};

enum : uint16_t {
    VESK_MAX_PACKET = 4096,
    VESK_SIZE_MASK = 0x3FFF,
    VESK_CMD_ERROR = 0xFFFF,
};
const uint32_t VESK_ERROR_ACCESS_DENIED = 0xFFFF0004u;

// Called at the end of a channel's preparation; a result other than 0 fails it.
typedef int (*VESK_INIT_CALLBACK)(HCHANNEL channel, void *userData);

int VeskInitialize(void *reserved);
void VeskTerminate();
int VeskCreateSpecial(HCHANNEL *channel, uint32_t type);
int VeskCreate(HCHANNEL *channel);
int VeskClose(HCHANNEL channel);
int VeskPacketExchangeSpecifyTimeout(HCHANNEL channel, const void *request, void *response, size_t capacity,
                                     int32_t timeoutMs);
int VeskPacketExchange(HCHANNEL channel, const void *request, void *response, size_t capacity);
int VeskPing(HCHANNEL channel);
int VeskNeedsReset(HCHANNEL channel);
int VeskResetSpecial(HCHANNEL channel, int force);
int VeskReset(HCHANNEL channel);
int VeskResetAndVerify(HCHANNEL channel, uint32_t limitSeconds);
int VeskGetSessionKey(HCHANNEL channel, uint8_t *key, size_t *length);
// One packet each way outside an exchange, under the channel lock; a receive checks the
// packet against the buffer and the size its header announces.
int VeskSend(HCHANNEL channel, const void *packet);
int VeskRecvSpecifyTimeout(HCHANNEL channel, void *buffer, size_t capacity, int32_t timeoutMs);
int VeskRecv(HCHANNEL channel, void *buffer, size_t capacity);
// The receive time-out new channels start with (ms, above 0).
int VeskGetDefaultRecvTimeout(int32_t *timeoutMs);
int VeskSetDefaultRecvTimeout(int32_t timeoutMs);
// A channel's receive time-out; setting 0 takes the module default.
int VeskGetRecvTimeout(HCHANNEL channel, int32_t *timeoutMs);
int VeskSetRecvTimeout(HCHANNEL channel, int32_t timeoutMs);
// An exchange that fails with a device fault is repeated once after a reset.
int VeskGetAutoReset(HCHANNEL channel, int *enabled);
int VeskSetAutoReset(HCHANNEL channel, int enabled);
int VeskSetAbortEvent(HCHANNEL channel, uint64_t event);
int VeskSetInitCallback(HCHANNEL channel, VESK_INIT_CALLBACK callback, void *userData);
// What the module does in the pause between two attempts to open a device node, all of which
// another channel may hold: a caller holding a lock that those channels' processes wait for lets it
// go for the pause. nullptr restores the plain sleep.
using VeskPauseFunction = void (*)(int milliseconds);
void VeskSetOpenPause(VeskPauseFunction pause);
