// The HTTP answers the client reads off its connection, given as one buffer.
#include "fuzzsupport.h"
#include "httpclient.h"
#include "redfishclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    redfish::Response response;
    if (talrix::ParseHttpResponse(data, size, response) == 0)
        fuzz::check(response.body.Length() <= size, "the body is part of the answer");
    return 0;
}
