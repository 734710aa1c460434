#pragma once

#include "vesk.h"

#include <cstdint>

// Owning holder of one host channel; exchanges on it leave their result in lastStatus.
class VeskChannel
{
public:
    // Empty: no channel until Create.
    VeskChannel() = default;
    explicit VeskChannel(uint32_t type) { Create(type); }
    ~VeskChannel() { Close(); }
    VeskChannel(const VeskChannel &) = delete;
    VeskChannel &operator=(const VeskChannel &) = delete;

    int Create(uint32_t type);
    // 0 when no channel is held.
    int Close();

    HCHANNEL handle = nullptr;
    uint32_t lastStatus = 0;
};
