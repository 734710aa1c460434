// The HTTP answers of the Redfish service, as the tunnel hands them over, and the session
// a login answer gives: its token and the path of its location.
#include "fuzzsupport.h"
#include "localtransport.h"
#include "redfishclient.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    redfish::Response response;
    redfish::LocalTransport::ParseHttpResponse(data, size, response);
    fuzz::check(response.body.Length() <= size, "the body is part of the answer");
    redfish::Client client;
    client.TakeSession(response);
    const talrix::String location = response.headers.GetValue("Location");
    fuzz::check(client.Location().Length() <= location.Length() &&
                    std::strstr(location.Text(), client.Location().Text()) != nullptr,
                "the session path is part of the location");
    return 0;
}
