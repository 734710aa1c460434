/*
 * Carries request and response packets between callers and a device reached through the ZemCi
 * library. Creating a channel only allocates it and links it into the module's list; the device is
 * opened by the first transfer or a reset, through createAndPrepareChannel, which also sets up
 * security and runs the init callback. Library statuses pass through ciStatusToSystemErrorCode,
 * which can close the device or set bNeedsReset, and the exchange and reset functions act on that
 * flag. A recursive lock per channel keeps transfers and preparation apart, and VeskInitialize
 * must come before a channel is created.
 */
#include "vesk.h"

#include "channelrecord.h"
#include "credentials.h"
#include "debuglog.h"
#include "packetbytes.h"
#include "securitymessages.h"
#include "vesksec.h"
#include "zemci.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

using talrix::GetU16;
using talrix::GetU32;

namespace {

struct ChannelModule {
    // Calls of VeskInitialize not yet matched by VeskTerminate; zero makes checkHandle refuse
    // handles.
    std::atomic<int> initCount{0};
    std::recursive_mutex listLock;
    // Head of a list doubly linked through older and newer; listLock guards the head and the
    // links.
    CHANNEL *newest = nullptr;
    // Copied into a channel when it is created, so a later change does not reach existing
    // channels.
    std::atomic<int32_t> defaultRecvTimeout{15000};
};

ChannelModule s_module;

// Five attempts have four pauses between them, so a failing open can spend 8 seconds pausing at
// the default.
const int kCreateAttempts = 5;
const int kCreatePauseMs = 2000;
const int kBusySendRepeats = 10;
const uint32_t kRecvSliceMs = 6000;
const int kDrainReads = 8;
const int kPingTimeoutMs = 10000;
const uint32_t kDefaultVerifyLimit = 60;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Null means an ordinary sleep. Atomic, because it can be replaced while another thread is opening
// a device.
std::atomic<VeskPauseFunction> s_openPause{nullptr};

void pauseBeforeOpenAttempt(int ms)
{
    const VeskPauseFunction pause = s_openPause.load();
    if (pause)
        pause(ms);
    else
        sleepMs(ms);
}

bool isInitialized()
{
    return s_module.initCount.load() != 0;
}

// 84 before VeskInitialize, 22 for a null or invalid handle.
int checkHandle(HCHANNEL channel)
{
    if (!isInitialized())
        return VESKERR_NotReady;
    if (!channel || channel->tag != kChannelTag)
        return VESKERR_InvalidParameter;
    return VESKERR_Success;
}

// Does nothing when no device is open, so a repeated call is harmless. Both fields are reset
// together, so a number is not left behind without a handle.
void closeChannel(CHANNEL *channel)
{
    if (channel->hChannel) {
        ZemCiClose(channel->hChannel);
        channel->hChannel = nullptr;
        channel->ChannelNumber = -1;
    }
}

// Translates a library status and also changes the channel: statuses 1 and 25 close an open device
// and mark it for a reset, while 20, 36 and 38 only mark it. With no device open, as after a
// failed create, 1 leaves the flag alone but 25 still sets it. Call it once for each status to be
// acted on.
int ciStatusToSystemErrorCode(CHANNEL *channel, uint32_t status)
{
    if (status == 1 || status == 25) {
        if (channel->hChannel) {
            closeChannel(channel);
            channel->bNeedsReset = 1;
        }
        if (status == 25)
            channel->bNeedsReset = 1;
    } else if (status == 20 || status == 36 || status == 38) {
        channel->bNeedsReset = 1;
    }
    static const unsigned char table[42] = {
        0,  19, 19, 12, 5,  22, 22, 12, 12, 12, 12, 22, 2, 2,  12, 12, 12, 12, 12, 5,  16,
        11, 5,  5,  13, 32, 5,  5,  5,  5,  5,  95, 5,  5, 110, 5, 32, 5,  32, 22, 5,  5,
    };
    // Statuses past the table share its last entry: 100 is read as 41.
    return table[status > 41 ? 41 : status];
}

// Leaves an opened handle and its number in the channel, or -1 as the number and the translated
// status of the last attempt. A missing device or a denied access ends the attempts at once; other
// failures are tried again after a pause.
int createChannel(CHANNEL *channel)
{
    uint32_t status = 0;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        if (attempt)
            pauseBeforeOpenAttempt(kCreatePauseMs);
        ZEMCI_HANDLE *handle = nullptr;
        status = ZemCiCreate(nullptr, &handle, channel->sendCount, channel->sendSize, channel->recvCount,
                             channel->recvSize, channel->priority);
        if (status == ZemCiSuccess) {
            channel->hChannel = handle;
            channel->ChannelNumber = ZemCiGetChannelNumber(handle, nullptr);
            return VESKERR_Success;
        }
        if (status == ZemCiErrNoDevices || status == ZemCiErrAccessDenied)
            break;
    }
    channel->ChannelNumber = -1;
    return ciStatusToSystemErrorCode(channel, status);
}

int sendPacket(CHANNEL *channel, const uint8_t *packet)
{
    // The length comes from the packet's own header, so the caller's buffer must hold at least
    // that many bytes.
    size_t length = GetU16(packet) & VESK_SIZE_MASK;
    if (!channel->hChannel)
        return VESKERR_BrokenPipe;
    if (length < 8 || length > VESK_MAX_PACKET)
        return VESKERR_InvalidSize;
    const uint8_t *wire = packet;
    // Packets go out plain until negotiation has ended, since the negotiation itself travels
    // through here. Afterwards wire and length are passed on to be replaced by the protected form.
    if (channel->bUsingSecurity && !channel->bNeedsNegotiation && VeskSec_IsProtected(packet)) {
        if (int rc = VeskSec_PrepareSendPacket(channel, packet, length, &wire, &length))
            return rc;
    }
    uint32_t status = 0;
    ZemCiSend(channel->hChannel, wire, length, &status);
    // Ten repeats 50 ms apart give a busy device about half a second; after that the busy status
    // is translated and returned.
    for (int repeat = 0; status == ZemCiErrBusy && repeat < kBusySendRepeats; ++repeat) {
        sleepMs(50);
        ZemCiSend(channel->hChannel, wire, length, &status);
    }
    return ciStatusToSystemErrorCode(channel, status);
}

// Reads one packet, repeating while the device reports busy, try again or timed out. Fewer than 8
// bytes cannot hold a packet header and give EPROTO. On success length holds the size of the
// packet in the caller's buffer.
int recvPacket(CHANNEL *channel, uint8_t *buffer, size_t capacity, uint32_t timeoutMs, size_t *length)
{
    *length = 0;
    if (!channel->hChannel)
        return VESKERR_BrokenPipe;
    if (capacity < 8)
        return VESKERR_BufferTooSmall;
    bool secured = channel->bUsingSecurity && !channel->bNeedsNegotiation;
    // Protected packets are read into the security block's full-size buffer, then unpacked into
    // the caller's, which may be smaller than the protected form.
    uint8_t *raw = secured ? channel->security->recvBuffer : buffer;
    size_t rawCapacity = secured ? size_t(VESK_MAX_PACKET) : capacity;
    // Rounded up to whole seconds, so 1500 ms becomes 2 and 1 ms becomes 1; rounding down would
    // turn a short timeout into a single read without waiting.
    const auto seconds = std::chrono::seconds((timeoutMs + 999) / 1000);
    const auto start = std::chrono::steady_clock::now();
    const uint32_t wait = seconds.count() ? kRecvSliceMs : 0;
    size_t received = 0;
    int rc;
    for (;;) {
        uint32_t status = 0;
        received = ZemCiRecv(channel->hChannel, raw, rawCapacity, &status, &wait);
        rc = ciStatusToSystemErrorCode(channel, status);
        if (rc == EBUSY)
            sleepMs(1000);
        else if (rc != EAGAIN && rc != ETIMEDOUT)
            break;
        // The time is looked at after a read, so at least one read is made and the last can run
        // past the limit.
        if (!seconds.count() || std::chrono::steady_clock::now() - start >= seconds)
            break;
    }
    if (rc)
        return rc;
    if (received <= 7)
        return EPROTO;
    if (secured)
        return VeskSec_ProcessRecvPacket(channel, raw, received, buffer, capacity, length);
    *length = received;
    return VESKERR_Success;
}

// Sends the request and reads until an answer carries its sequence number. Two strays are dropped
// and a third gives EPROTO; each read starts with the full timeout again, so the whole call can
// last several times timeoutMs. The caller holds the channel lock, which keeps another thread from
// taking the answer.
int packetExchange(CHANNEL *channel, const uint8_t *request, uint8_t *response, size_t capacity, uint32_t timeoutMs)
{
    if (int rc = sendPacket(channel, request))
        return rc;
    size_t received = 0;
    for (int mismatches = 0;;) {
        if (int rc = recvPacket(channel, response, capacity, timeoutMs, &received))
            return rc;
        if (GetU16(response + 2) == GetU16(request + 2))
            break;
        TALRIX_TRACE(TALRIX_DBG_ERROR, "PacketExchange: dropped a response of sequence 0x%04X\n",
                     GetU16(response + 2));
        if (++mismatches == 3)
            return EPROTO;
    }
    // An error answer is recognised before the size check, so a short one still gives its own
    // result. The reason is the word at offset 8, hence the need for 12 bytes.
    if (received > 7 && GetU16(response + 4) == VESK_CMD_ERROR) {
        if (received >= 12 && GetU32(response + 8) == VESK_ERROR_ACCESS_DENIED)
            return VESKERR_AccessDenied;
        return VESKERR_CommandFailed;
    }
    size_t size = GetU16(response) & VESK_SIZE_MASK;
    if (size > capacity)
        return VESKERR_BufferTooSmall;
    // Fewer bytes than the header announces means a cut packet; extra bytes after it are accepted.
    if (received < size)
        return EPROTO;
    return VESKERR_Success;
}

// Discards packets already waiting on a newly opened device, so they are not read as answers. It
// stops after eight reads or at the first status other than success. The status is not translated,
// so an empty queue cannot close or mark the channel.
void drainRecvQueue(CHANNEL *channel)
{
    uint8_t scrap[8];
    const uint32_t noWait = 0;
    for (int i = 0; i < kDrainReads; ++i) {
        uint32_t status = 0;
        ZemCiRecv(channel->hChannel, scrap, sizeof scrap, &status, &noWait);
        if (status != ZemCiSuccess)
            break;
    }
}

// Security steps of a fresh device: negotiate, then log in.
int secureChannel(CHANNEL *channel)
{
    int supported = VeskIsSecuritySupported();
    if (supported < 0)
        return VESKERR_NotReady;
    if (supported == 0) {
        channel->bUsingSecurity = 0;
        return VESKERR_Success;
    }
    // Set before negotiating so that sendPacket and recvPacket leave these packets plain.
    channel->bNeedsNegotiation = 1;
    int rc = VeskSec_NegotiateEncryption(channel);
    // A device without encryption is used unprotected, and the login is skipped as well.
    if (rc == VESKERR_NotSupported) {
        channel->bUsingSecurity = 0;
        channel->bNeedsNegotiation = 0;
        return VESKERR_Success;
    }
    if (rc)
        return rc;
    // Cleared before the login, so the login packets can already be protected.
    channel->bNeedsNegotiation = 0;
    rc = VeskSec_Authenticate(channel);
    return rc == VESKERR_NotSupported ? VESKERR_Success : rc;
}

// Replaces the channel's device, or opens the first one, and makes it ready for use; the caller
// holds the channel lock. The old handle stays open while the new one is created and is closed
// afterwards. hChannel is cleared beforehand, so a failed create leaves no closed handle in the
// channel.
int createAndPrepareChannel(CHANNEL *channel)
{
    ZEMCI_HANDLE *old = channel->hChannel;
    if (old) {
        channel->hChannel = nullptr;
        sleepMs(100);
    }
    int rc = createChannel(channel);
    if (old) {
        ZemCiClose(old);
        if (rc)
            rc = createChannel(channel); // the old node is free now
    }
    if (rc)
        return rc;
    sleepMs(100);
    drainRecvQueue(channel);
    // Security setup and the callback send packets through the public functions on this same
    // thread. The flag sends those calls straight to the transfer; without it they would start
    // another preparation.
    channel->bInitInProgress = 1;
    if (channel->bUsingSecurity)
        rc = secureChannel(channel);
    if (!rc && channel->initCallback)
        rc = channel->initCallback(channel, channel->userData);
    channel->bInitInProgress = 0;
    if (rc) {
        TALRIX_TRACE(TALRIX_DBG_ERROR, "PrepareChannel: failed (%d)\n", rc);
        closeChannel(channel);
        // Access denied is kept apart because VeskResetAndVerify gives up on it, while a broken
        // pipe is tried again.
        return rc == VESKERR_AccessDenied ? rc : VESKERR_BrokenPipe;
    }
    channel->bNeedsReset = 0;
    return VESKERR_Success;
}

// A send or receive of its own: the device is opened and prepared first when none is open;
// a channel due for a reset is refused. Called with the channel lock held.
int readyForTransfer(CHANNEL *channel)
{
    if (channel->bNeedsReset)
        return VESKERR_BrokenPipe;
    return channel->hChannel ? VESKERR_Success : createAndPrepareChannel(channel);
}

// Sizes for the receive queue alone; the send queue is 2 packets of 4096 for all types. Type 3,
// for example, receives 4 packets of 1024.
void channelSizes(uint32_t type, uint64_t &recvCount, uint64_t &size)
{
    recvCount = 2;
    size = 4096;
    if (type == 2 || type == 6 || type == 7)
        size = 1024;
    else if (type == 3) {
        recvCount = 4;
        size = 1024;
    } else if (type == 5)
        recvCount = 4;
}

bool securedType(uint32_t type)
{
    return type == 0 || type == 1 || type == 4 || type == 5;
}

} // namespace

// Calls are counted, and only the first sets up the library and the list, so each call needs its
// own VeskTerminate.
int VeskInitialize(void *)
{
    if (s_module.initCount.fetch_add(1) == 0) {
        ZemCiInitialize(nullptr);
        std::lock_guard<std::recursive_mutex> guard(s_module.listLock);
        s_module.newest = nullptr;
        VeskSec_Initialize();
    }
    return VESKERR_Success;
}

void VeskTerminate()
{
    int previous = s_module.initCount.load();
    // Lowers the count only while it is above 1; a failed exchange reloads previous and tests
    // again. The last user leaves it at 1 until the clean-up ends, so calls made while channels
    // close still find the module initialised.
    while (previous > 1 && !s_module.initCount.compare_exchange_weak(previous, previous - 1)) {
    }
    if (previous != 1)
        return; // not the last user, or never initialised
    // The last user: every channel still open is closed.
    for (;;) {
        // The head is read anew on each pass because VeskClose unlinks it. The list lock is
        // released first, as closing sleeps for a second per channel.
        CHANNEL *newest;
        {
            std::lock_guard<std::recursive_mutex> guard(s_module.listLock);
            newest = s_module.newest;
        }
        if (!newest)
            break;
        VeskClose(newest);
    }
    VeskFreeCredentials(&VeskStoredCredentials());
    ZemCiTerminate();
    s_module.initCount.store(0);
}

// Allocates and links a channel without opening a device. On failure the output is null whenever
// it was given, and whatever was allocated is freed.
int VeskCreateSpecial(HCHANNEL *out, uint32_t type)
{
    if (!out)
        return VESKERR_InvalidParameter;
    *out = nullptr;
    if (!isInitialized())
        return VESKERR_NotReady;
    CHANNEL *channel = new (std::nothrow) CHANNEL();
    if (!channel)
        return ENOMEM;
    channel->type = type;
    channel->sendCount = 2;
    channel->sendSize = 4096;
    channelSizes(type, channel->recvCount, channel->recvSize);
    channel->recvTimeout = s_module.defaultRecvTimeout;
    channel->ChannelNumber = -1;
    // A negative answer means support is not known yet, so the security block is made anyway;
    // secureChannel decides when the device is opened.
    if (securedType(type) && VeskIsSecuritySupported() != 0) {
        channel->security = new (std::nothrow) SecurityBlock();
        if (!channel->security) {
            delete channel;
            return ENOMEM;
        }
        channel->bUsingSecurity = 1;
        if (int rc = VeskSec_CreateChannel(channel)) {
            delete channel->security;
            delete channel;
            return rc;
        }
    }
    // Tagged and linked only once complete, so the failure paths above can delete it without
    // touching the list.
    channel->tag = kChannelTag;
    {
        std::lock_guard<std::recursive_mutex> guard(s_module.listLock);
        channel->older = s_module.newest;
        if (s_module.newest)
            s_module.newest->newer = channel;
        s_module.newest = channel;
    }
    *out = channel;
    return VESKERR_Success;
}

int VeskCreate(HCHANNEL *channel)
{
    return VeskCreateSpecial(channel, 0);
}

// Frees the channel, so no other thread may still be using the handle. The security session is
// closed first, while the device is still open, and the channel leaves the list before its memory
// goes.
int VeskClose(HCHANNEL channel)
{
    if (!channel || channel->tag != kChannelTag)
        return VESKERR_InvalidParameter;
    if (channel->security) {
        std::lock_guard<std::recursive_mutex> guard(channel->lock);
        VeskSec_CloseChannel(channel);
    }
    {
        std::lock_guard<std::recursive_mutex> guard(s_module.listLock);
        if (channel->newer)
            channel->newer->older = channel->older;
        else
            s_module.newest = channel->older;
        if (channel->older)
            channel->older->newer = channel->newer;
    }
    closeChannel(channel);
    sleepMs(1000);
    channel->tag = kClosedChannelTag;
    delete channel->security;
    delete channel;
    return VESKERR_Success;
}

int VeskPacketExchangeSpecifyTimeout(HCHANNEL channel, const void *request, void *response, size_t capacity,
                                     int32_t timeoutMs)
{
    if (int rc = checkHandle(channel))
        return rc;
    if (!request || !response || capacity < 8 || timeoutMs < 0)
        return VESKERR_InvalidParameter;
    uint32_t timeout = static_cast<uint32_t>(timeoutMs ? timeoutMs : channel->recvTimeout);
    const uint8_t *req = static_cast<const uint8_t *>(request);
    uint8_t *resp = static_cast<uint8_t *>(response);
    // The lock is recursive, so the channel's own preparation, which already
    // holds it, passes; any other thread waits for the preparation to end.
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    // Reached by calls made from within the preparation, such as those of the init callback; they
    // must not reset or negotiate again.
    if (channel->bInitInProgress)
        return packetExchange(channel, req, resp, capacity, timeout);
    // Without auto reset a marked channel keeps failing until it is reset by an explicit call.
    if (channel->bNeedsReset && !channel->bAutoReset)
        return VESKERR_BrokenPipe;
    int rc = VESKERR_Success;
    // The second pass runs only if the first failure marked the channel and auto reset is on; the
    // device is then reopened and the same request sent again. A request may thus reach the device
    // twice. A failure that sets no mark is returned after one pass.
    for (int pass = 1; pass <= 2; ++pass) {
        if (!channel->hChannel || channel->bNeedsReset) {
            if ((rc = createAndPrepareChannel(channel)))
                return rc;
        }
        if (channel->bNeedsNegotiation && channel->bUsingSecurity) {
            channel->bInitInProgress = 1;
            rc = VeskSec_NegotiateEncryption(channel);
            channel->bInitInProgress = 0;
            if (rc)
                return rc;
            channel->bNeedsNegotiation = 0;
        }
        rc = packetExchange(channel, req, resp, capacity, timeout);
        if (rc == VESKERR_Success || !(channel->bNeedsReset && channel->bAutoReset))
            break;
    }
    return rc;
}

int VeskPacketExchange(HCHANNEL channel, const void *request, void *response, size_t capacity)
{
    return VeskPacketExchangeSpecifyTimeout(channel, request, response, capacity, 0);
}

// Succeeds when a 16-byte request is answered within the ping timeout. It goes through the normal
// exchange, so it can open or reset the device first.
int VeskPing(HCHANNEL channel)
{
    uint8_t request[16] = {};
    uint8_t response[16] = {};
    talrix::security::SetHeader(request, sizeof request, talrix::security::SEQ_PING, talrix::security::CMD_PING, 0);
    return VeskPacketExchangeSpecifyTimeout(channel, request, response, sizeof response, kPingTimeoutMs);
}

// Answers 1 or 0, but error codes come back the same way, so a caller must tell 1 from larger
// values. A channel whose device was never opened answers 1.
int VeskNeedsReset(HCHANNEL channel)
{
    if (int rc = checkHandle(channel))
        return rc;
    return !channel->hChannel || channel->bNeedsReset ? 1 : 0;
}

int VeskResetSpecial(HCHANNEL channel, int force)
{
    if (int rc = checkHandle(channel))
        return rc;
    // A reset from within the init callback would start the preparation again inside itself.
    if (channel->bInitInProgress)
        return VESKERR_InvalidParameter;
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    if (!channel->hChannel || force || channel->bNeedsReset)
        return createAndPrepareChannel(channel);
    return VESKERR_Success;
}

int VeskReset(HCHANNEL channel)
{
    return VeskResetSpecial(channel, 0);
}

// Resets even a channel that looks healthy, then pings it, once a second until both succeed or the
// limit has passed. The limit is tested after an attempt, so at least one is made and the call can
// outlast it. Zero means 60 seconds.
int VeskResetAndVerify(HCHANNEL channel, uint32_t limitSeconds)
{
    const auto limit = std::chrono::seconds(limitSeconds ? limitSeconds : kDefaultVerifyLimit);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int rc = VeskResetSpecial(channel, 1);
        if (rc == VESKERR_Success && VeskPing(channel) == VESKERR_Success)
            return VESKERR_Success;
        // Every node held by other channels (ENOENT): they are let go only by processes that may
        // be waiting for this one, so waiting here would keep them all waiting.
        if (rc == VESKERR_AccessDenied || rc == ENODEV || rc == ENOENT)
            return rc;
        if (std::chrono::steady_clock::now() - start > limit)
            return ETIMEDOUT;
        sleepMs(1000);
    }
}

int VeskGetSessionKey(HCHANNEL channel, uint8_t *key, size_t *length)
{
    if (int rc = checkHandle(channel))
        return rc;
    if (!key || !length)
        return VESKERR_InvalidParameter;
    if (channel->bInitInProgress)
        return VESKERR_NotReady;
    if (channel->bNeedsReset && !channel->bAutoReset)
        return VESKERR_BrokenPipe;
    if (!channel->bUsingSecurity)
        return VESKERR_NotSupported;
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    // The key comes from preparing the device, so a channel not yet opened is prepared first.
    if (!channel->hChannel || channel->bNeedsReset) {
        if (int rc = createAndPrepareChannel(channel))
            return rc;
    }
    // Asked again because the preparation turns security off when the device does not support it.
    if (!channel->bUsingSecurity)
        return VESKERR_NotSupported;
    return VeskSec_GetSessionKey(channel, key, length);
}

// Affects packet exchanges and VeskGetSessionKey; VeskSend and VeskRecv refuse a marked channel
// either way.
int VeskSetAutoReset(HCHANNEL channel, int enabled)
{
    if (int rc = checkHandle(channel))
        return rc;
    channel->bAutoReset = enabled ? 1 : 0;
    return VESKERR_Success;
}

int VeskSend(HCHANNEL channel, const void *packet)
{
    if (int rc = checkHandle(channel))
        return rc;
    if (!packet)
        return VESKERR_InvalidParameter;
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    if (!channel->bInitInProgress) {
        if (int rc = readyForTransfer(channel))
            return rc;
    }
    return sendPacket(channel, static_cast<const uint8_t *>(packet));
}

// Takes the next packet whatever its sequence number, so matching it to a request is left to the
// caller.
int VeskRecvSpecifyTimeout(HCHANNEL channel, void *buffer, size_t capacity, int32_t timeoutMs)
{
    if (int rc = checkHandle(channel))
        return rc;
    if (!buffer || capacity < 8 || timeoutMs < 0)
        return VESKERR_InvalidParameter;
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    if (!channel->bInitInProgress) {
        if (int rc = readyForTransfer(channel))
            return rc;
    }
    uint8_t *packet = static_cast<uint8_t *>(buffer);
    size_t received = 0;
    if (int rc = recvPacket(channel, packet, capacity, uint32_t(timeoutMs ? timeoutMs : channel->recvTimeout),
                            &received))
        return rc;
    const size_t size = GetU16(packet) & VESK_SIZE_MASK;
    if (size > capacity)
        return VESKERR_BufferTooSmall;
    // An error packet may be shorter than its header says and still counts as success here, so the
    // caller must look at the command code.
    if (received < size && GetU16(packet + 4) != VESK_CMD_ERROR)
        return EPROTO;
    return VESKERR_Success;
}

int VeskRecv(HCHANNEL channel, void *buffer, size_t capacity)
{
    return VeskRecvSpecifyTimeout(channel, buffer, capacity, 0);
}

int VeskGetDefaultRecvTimeout(int32_t *timeoutMs)
{
    if (!timeoutMs)
        return VESKERR_InvalidParameter;
    *timeoutMs = s_module.defaultRecvTimeout;
    return VESKERR_Success;
}

int VeskSetDefaultRecvTimeout(int32_t timeoutMs)
{
    if (timeoutMs <= 0)
        return VESKERR_InvalidParameter;
    s_module.defaultRecvTimeout = timeoutMs;
    return VESKERR_Success;
}

int VeskGetRecvTimeout(HCHANNEL channel, int32_t *timeoutMs)
{
    if (int rc = checkHandle(channel))
        return rc;
    if (!timeoutMs)
        return VESKERR_InvalidParameter;
    *timeoutMs = channel->recvTimeout;
    return VESKERR_Success;
}

// Zero copies the present default; a later change of the default does not follow.
int VeskSetRecvTimeout(HCHANNEL channel, int32_t timeoutMs)
{
    if (int rc = checkHandle(channel))
        return rc;
    if (timeoutMs < 0)
        return VESKERR_InvalidParameter;
    channel->recvTimeout = timeoutMs ? timeoutMs : s_module.defaultRecvTimeout.load();
    return VESKERR_Success;
}

int VeskGetAutoReset(HCHANNEL channel, int *enabled)
{
    if (int rc = checkHandle(channel))
        return rc;
    if (!enabled)
        return VESKERR_InvalidParameter;
    *enabled = channel->bAutoReset ? 1 : 0;
    return VESKERR_Success;
}

int VeskSetAbortEvent(HCHANNEL channel, uint64_t event)
{
    if (int rc = checkHandle(channel))
        return rc;
    channel->abortEvent = event;
    return VESKERR_Success;
}

// The callback runs each time a device is opened, after the security steps, and a non-zero result
// closes the device again. Setting it does not run it for a device already open. The lock keeps a
// preparation on another thread from seeing the new function with the old data.
int VeskSetInitCallback(HCHANNEL channel, VESK_INIT_CALLBACK callback, void *userData)
{
    if (int rc = checkHandle(channel))
        return rc;
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    channel->initCallback = callback;
    channel->userData = userData;
    return VESKERR_Success;
}

// Applies to all channels of the process. The function is called with the milliseconds in place of
// the sleep between open attempts; null brings the sleep back.
void VeskSetOpenPause(VeskPauseFunction pause)
{
    s_openPause.store(pause);
}
