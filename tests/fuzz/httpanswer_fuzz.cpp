// The HTTP answers the client reads off its connection, given as one buffer: an answer
// read whole has the body its Content-Length gives.
#include "fuzzsupport.h"
#include "httpclient.h"
#include "redfishclient.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    redfish::Response response;
    if (talrix::ParseHttpResponse(data, size, response) != 0)
        return 0;
    fuzz::check(response.body.Length() <= size, "the body is part of the answer");
    if (!response.headers.GetValue("Transfer-Encoding").Equals("chunked"))
        fuzz::check(response.body.Length() == std::strtoull(response.headers.GetValue("Content-Length").Text(),
                                                            nullptr, 10),
                    "the body has the length the answer gives");
    return 0;
}
