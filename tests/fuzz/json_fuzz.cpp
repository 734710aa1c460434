// JSON text to objects and back: whatever the reader accepts, the writer's text reads
// back, and the read-back object survives another trip unchanged.
#include "hintentjson.h"
#include "roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const HSharedPtr object = getHIntentFromJSON(fuzz::text(data, size));
    // An object of bookkeeping members only has nothing to write.
    if (object && getJSONFromHIntent(object) != "{}")
        fuzz::checkRoundTrip(object, getJSONFromHIntent, getHIntentFromJSON);
    return 0;
}
