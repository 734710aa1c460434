/*
 * Plays the device layer below the channel, with answers read from a script. Serve points the
 * shared cursor at the script and resets the one channel; a send is only counted and its sequence
 * number kept, and a receive takes the next answer off the script. Once the script runs out, the
 * device counts as gone until Serve is called again.
 */
#include "standindevice.h"

#include "packetbytes.h"
#include "vesksec.h"
#include "zemci.h"

#include <algorithm>
#include <cstring>
#include <time.h>

struct ZEMCI_HANDLE {
    // Requests sent and not yet answered.
    int pending = 0;
    uint16_t sequence = 0;
};

namespace {

const uint8_t *s_next = nullptr;
const uint8_t *s_end = nullptr;
// True at first, so no handle can be created before Serve has set a script.
bool s_gone = true;

} // namespace

// The stand-in answers at once, so the channel layer's waits for a busy or resetting
// device would only slow the fuzzer down and trip its time limit.
extern "C" int nanosleep(const struct timespec *, struct timespec *)
{
    return 0;
}

uint32_t ZemCiInitialize(void *)
{
    return ZemCiSuccess;
}

void ZemCiTerminate() {}

uint32_t ZemCiCreate(void *, ZEMCI_HANDLE **handle, uint64_t, uint64_t, uint64_t, uint64_t, uint32_t)
{
    *handle = nullptr;
    if (s_gone)
        return ZemCiErrNoDevices;
    *handle = new ZEMCI_HANDLE;
    return ZemCiSuccess;
}

uint32_t ZemCiOpen(void *, ZEMCI_HANDLE **handle)
{
    *handle = nullptr;
    return ZemCiErrNotImplemented;
}

uint32_t ZemCiClose(ZEMCI_HANDLE *handle)
{
    delete handle;
    return ZemCiSuccess;
}

size_t ZemCiSend(ZEMCI_HANDLE *handle, const void *packet, size_t length, uint32_t *status)
{
    if (length < 8 || length > 4096) {
        *status = ZemCiErrBadParameter;
        return 0;
    }
    ++handle->pending;
    handle->sequence = talrix::GetU16(static_cast<const uint8_t *>(packet) + 2);
    *status = ZemCiSuccess;
    return length;
}

size_t ZemCiRecv(ZEMCI_HANDLE *handle, void *buffer, size_t capacity, uint32_t *status, const uint32_t *)
{
    if (!handle->pending) {
        *status = ZemCiErrTimeout; // nothing was asked
        return 0;
    }
    --handle->pending;
    // No room for another length prefix: the read fails, and so does creating a handle from then
    // on.
    if (s_end - s_next < 2) {
        s_gone = true;
        *status = ZemCiErrIO;
        return 0;
    }
    size_t length = talrix::GetU16(s_next);
    s_next += 2;
    // A prefix may promise more than is left: 100 with 10 bytes remaining gives 10.
    length = std::min<size_t>(length, size_t(s_end - s_next));
    const uint8_t *answer = s_next;
    // The whole answer is used up even if the buffer is smaller, so the next read starts at a
    // length prefix.
    s_next += length;
    // A device read cuts what does not fit.
    size_t delivered = std::min(length, capacity);
    auto *bytes = static_cast<uint8_t *>(buffer);
    std::memcpy(bytes, answer, delivered);
    // A shorter answer has no complete sequence field in bytes 2 and 3.
    if (delivered >= 4)
        talrix::PutU16(bytes + 2, handle->sequence);
    *status = ZemCiSuccess;
    return delivered;
}

int ZemCiGetChannelNumber(ZEMCI_HANDLE *, uint32_t *status)
{
    if (status)
        *status = ZemCiSuccess;
    return 0;
}

namespace standin {

VeskChannel &Serve(const uint8_t *script, size_t size)
{
    static VeskChannel *holder = [] {
        VeskInitialize(nullptr);
        VeskDisableSecurity();
        return new VeskChannel(0);
    }();
    s_next = script;
    s_end = script + size;
    // Script and flag are set before the reset, so whatever the reset asks of the device already
    // meets the new script.
    s_gone = false;
    VeskResetSpecial(holder->handle, 1);
    return *holder;
}

} // namespace standin
