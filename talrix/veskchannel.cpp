/*
 * Opens one channel at a time, releasing the previous one first and keeping the last result.
 */
#include "veskchannel.h"

int VeskChannel::Create(uint32_t type)
{
    Close();
    lastStatus = uint32_t(VeskCreateSpecial(&handle, type));
    return int(lastStatus);
}

int VeskChannel::Close()
{
    if (!handle)
        return 0;
    lastStatus = uint32_t(VeskClose(handle));
    handle = nullptr;
    return int(lastStatus);
}
