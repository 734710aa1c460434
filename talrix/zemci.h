/*
 * Declares the calls and status codes for exchanging packets with the controller over opaque
 * handles. Callers initialise first, create a handle, send and receive on it, close it and then
 * terminate.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// Device layer: the controller driver's device nodes, one packet per write/read.

enum ZEMCI_STATUS : uint32_t {
    ZemCiSuccess = 0,
    ZemCiErrNoDevices = 1,
    ZemCiErrNoMemory = 3,
    ZemCiErrNoneOpened = 12,
    ZemCiErrBusy = 20,
    ZemCiErrTimeout = 21,
    ZemCiErrAccessDenied = 24,
    ZemCiErrNotImplemented = 31,
    ZemCiErrIO = 38,
    ZemCiErrBadParameter = 39,
};

struct ZEMCI_HANDLE;

uint32_t ZemCiInitialize(void *reserved);
void ZemCiTerminate();
uint32_t ZemCiCreate(void *reserved, ZEMCI_HANDLE **handle, uint64_t sendCount, uint64_t sendSize,
                     uint64_t recvCount, uint64_t recvSize, uint32_t priority);
uint32_t ZemCiOpen(void *reserved, ZEMCI_HANDLE **handle);
uint32_t ZemCiClose(ZEMCI_HANDLE *handle);
// Returns the bytes written, or 0 with the reason in status, which must not be null; ZemCiRecv
// follows the same rule.
size_t ZemCiSend(ZEMCI_HANDLE *handle, const void *packet, size_t length, uint32_t *status);
size_t ZemCiRecv(ZEMCI_HANDLE *handle, void *buffer, size_t capacity, uint32_t *status, const uint32_t *timeoutMs);
int ZemCiGetChannelNumber(ZEMCI_HANDLE *handle, uint32_t *status);
