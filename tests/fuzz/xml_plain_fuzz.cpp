// Plain XML documents (engine reports): read, no writer to compare with.
#include "fuzzsupport.h"
#include "hintentxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    getHIntentFromPlainXML(fuzz::text(data, size));
    return 0;
}
