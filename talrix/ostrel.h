#pragma once

#include "talrixstring.h"

#include <cstdint>

class VeskChannel;

// Controller queries and the repository download. A null holder runs the
// operation on a channel of its own, opened and closed inside the call.
namespace Ostrel {

// 0 success, 1 failure. The name must be a plain file name.
int GetFileFromRepo(VeskChannel *holder, const char *fileName, const char *localPath);
// "Ostrel <generation> version <major>.<minor>[ (MM/DD/YYYY)]", empty on failure.
void GetFirmwareVersionString(talrix::String &out, VeskChannel *holder);
// 0 on failure.
uint32_t GetSecurityState(VeskChannel *holder);

// The controller's version; the build date is all zero when none is known.
struct FirmwareVersion {
    uint32_t generation;
    uint32_t major;
    uint32_t minor;
    uint32_t year;
    uint32_t month;
    uint32_t day;
};

// True on success; every output may be null. The generation is remembered for GetGeneration.
bool GetFirmwareVersion(VeskChannel *holder, uint8_t *major, uint8_t *minor, uint32_t *generation,
                        uint32_t *buildWord);
bool GetFirmwareVersion(VeskChannel *holder, FirmwareVersion &version);
// Generation in bits 24..31, major in 16..23, minor in 8..15; 0 on failure.
uint32_t GetFirmwareVersionNumber(VeskChannel *holder);
// The remembered generation, asked once when none is; 0 on failure.
uint32_t GetGeneration(VeskChannel *holder);
// The flash-information text, empty on failure.
void GetPassString(talrix::String &out, VeskChannel *holder);

} // namespace Ostrel
