// What the Redfish access layer reads: answer bodies with their status, ETag values, the
// controller's version text and BLOB command lines. The first two bytes are the status.
#include "fuzzsupport.h"
#include "redfishlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const int status = input.u16();
    const QByteArray body(reinterpret_cast<const char *>(input.rest()), int(input.left()));
    const QString text = fuzz::text(input.rest(), input.left());
    for (const char *operation : {"rawget", "rawpost", "rawpatch", "rawdelete", "downloadcomp"})
        CRedfishLib::validateOutput(operation, status, body);
    fuzz::check(text.contains(CRedfishLib::cutEtag(text)), "the ETag is part of the value");
    int generation = 0;
    float version = 0;
    const int parsed = CRedfishLib::parseFirmwareVersion(text, generation, version);
    fuzz::check(parsed == 0 || parsed == 1, "a version text parses or not");
    QString nameSpace, key, file;
    if (CRedfishLib::parseBlobArguments(text, nameSpace, key, file))
        fuzz::check(!nameSpace.isEmpty(), "a valid command names its namespace");
    return 0;
}
