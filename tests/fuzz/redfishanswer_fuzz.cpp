// The HTTP answers of the Redfish service, as the tunnel hands them over.
#include "fuzzsupport.h"
#include "localtransport.h"
#include "redfishclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    redfish::Response response;
    redfish::LocalTransport::ParseHttpResponse(data, size, response);
    fuzz::check(response.body.Length() <= size, "the body is part of the answer");
    return 0;
}
