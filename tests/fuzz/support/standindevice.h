#pragma once

#include "veskchannel.h"

#include <cstddef>
#include <cstdint>

// A device layer without a device: the controller's answers come from the fuzz input.
namespace standin {

// Sets the answers to the next requests and hands back a freshly reset channel, with
// channel security off. The script is a run of answers, each a 2-byte little-endian
// length and that many bytes; each answer takes the sequence number of the request it
// answers, as the controller's do. After the last answer the device is gone.
VeskChannel &Serve(const uint8_t *script, size_t size);

} // namespace standin
