/*
 * Lays out the state of a channel: CHANNEL carries the counters, settings, lock and callback, and
 * points to a separate SecurityBlock with the keys and packet buffers.
 */
#pragma once

#include "symmetriccipher.h"
#include "symmetrickey.h"
#include "vesk.h"

#include <cstdint>
#include <mutex>

struct ZEMCI_HANDLE;

// Session state of one secured channel.
struct SecurityBlock {
    talrix::crypto::SymmetricKey sessionKey;
    talrix::crypto::SymmetricCipher cipher;
    uint8_t sendIv[16];
    uint8_t recvIv[16];
    uint8_t token[32];
    uint8_t kaHash[48];
    // Each buffer has room for VESK_MAX_PACKET bytes, and sending and receiving don't share one.
    uint8_t sendBuffer[VESK_MAX_PACKET];
    uint8_t recvBuffer[VESK_MAX_PACKET];
    uint8_t workBuffer[VESK_MAX_PACKET];
    SecurityBlock();
};

struct CHANNEL {
    uint64_t tag;
    uint32_t type;
    uint64_t sendCount, sendSize, recvCount, recvSize;
    uint32_t priority;
    int32_t recvTimeout;
    ZEMCI_HANDLE *hChannel;
    uint64_t abortEvent; // kept for the caller; the channel acts on nothing in it
    // Recursive, so a thread already holding it can lock it again without deadlock.
    std::recursive_mutex lock;
    VESK_INIT_CALLBACK initCallback;
    void *userData;
    uint32_t bUsingSecurity;
    SecurityBlock *security;
    uint32_t bNeedsNegotiation;
    uint32_t bNeedsReset;
    uint32_t bAutoReset;
    uint32_t bInitInProgress;
    int32_t ChannelNumber;
    CHANNEL *newer, *older;
};

const uint64_t kChannelTag = 0x6E616843;
const uint64_t kClosedChannelTag = 0xDEADBEEF;
