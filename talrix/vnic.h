#pragma once

#include "talrixstring.h"

#include <cstdint>

// The controller's virtual network interface as the SMBIOS host-interface
// record (type 42) announces it: an IPv4 address of its Redfish service.
namespace Ostrel {
namespace VNIC {

bool Exists();
// Whether the service answers; checked once unless recheck is set.
bool ReadyToUse(bool recheck);
// 0 ready, -4 not answering, -33 no interface.
int GetStatus();
// The record's port (0 when it says 0), 443 without an interface.
uint16_t GetPort();
talrix::String GetAddress();
talrix::String GetHostAddress();
talrix::String GetHostName();
// Looks for the interface like Exists; the record has no text for it, so always "".
talrix::String GetInterfaceText();
// Format 1 IPv4, 2 IPv6; other formats leave the text unchanged.
void FormatIpAddress(talrix::String &text, uint8_t format, const uint8_t *bytes);

} // namespace VNIC
} // namespace Ostrel
