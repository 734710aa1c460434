#pragma once

#include "talrixbuffer.h"
#include "talrixstring.h"

#include <cstdint>
#include <vector>

class VeskChannel;

// The controller's BLOB store: named objects in namespaces. Every operation
// returns a BLOB status: 0 success, 2 invalid arguments, 0xFFFF the exchange
// failed, otherwise the controller's refusal mapped to a small number.
namespace Ostrel {
namespace BLOB {

enum : uint32_t {
    STATUS_OK = 0,
    STATUS_INVALID_ARGUMENTS = 2,
    STATUS_EXCHANGE_FAILED = 0xFFFF,
    CHUNK_BYTES = 3820,
    MAX_OBJECT_BYTES = 32 * 1024 * 1024,
};

// Content attributes as the controller stores them (368 bytes).
struct ATTRIBUTES {
    uint8_t kind[4];
    char contentType[64];
    char contentEncoding[32];
    char etag[64];
    char creator[64];
    char lastText[140];
};
static_assert(sizeof(ATTRIBUTES) == 368, "the attribute block is 368 bytes");

uint32_t Create(VeskChannel *holder, const char *nameSpace, const char *key, const ATTRIBUTES *attributes,
                const char *ifNoneMatch);
uint32_t Delete(VeskChannel *holder, const char *nameSpace, const char *key, const char *ifMatch);
uint32_t GetInfo(VeskChannel *holder, const char *nameSpace, const char *key, ATTRIBUTES *attributes,
                 uint32_t *length);
uint32_t Write(VeskChannel *holder, const char *nameSpace, const char *key, const void *data, uint32_t length,
               const char *ifMatch, const char *newEtag);
uint32_t Finalize(VeskChannel *holder, const char *nameSpace, const char *key, const char *ifMatch);
uint32_t Read(VeskChannel *holder, const char *nameSpace, const char *key, talrix::Buffer &out,
              ATTRIBUTES *attributes, const char *ifMatch);
uint32_t List(VeskChannel *holder, const char *nameSpace, std::vector<talrix::String> &names);
// One HTTP request through the controller; large requests and answers travel as volatile objects.
uint32_t Redfish(VeskChannel *holder, const void *request, uint32_t length, talrix::Buffer &out);

} // namespace BLOB
} // namespace Ostrel
