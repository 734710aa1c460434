// Typed form XML documents: whatever the reader accepts, the writer's document reads back,
// and the read-back object survives another trip unchanged.
#include "hintentxml.h"
#include "roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const HSharedPtr object = getHIntentFromTypedXML(fuzz::text(data, size));
    if (object)
        fuzz::checkRoundTrip(
            object, [](const HSharedPtr &o) { return getXMLFromHIntent(o, false); }, getHIntentFromTypedXML);
    return 0;
}
