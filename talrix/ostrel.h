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

} // namespace Ostrel
