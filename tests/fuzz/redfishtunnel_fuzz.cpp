// Redfish requests through the BLOB store tunnel, as the client makes them: the first byte
// picks a small request (sent in the packet), a large one (sent as an object) or a login
// (probe, session, and the session's end when the client goes); the rest is the
// controller's answers (see standindevice.h).
#include "fuzzsupport.h"
#include "redfishclient.h"
#include "standindevice.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string large(9000, 'x');
    fuzz::Input input(data, size);
    const uint8_t pick = input.byte() % 3;
    redfish::Client client;
    client.UseLocalServer(&standin::Serve(input.rest(), input.left()));
    redfish::Response response;
    if (pick == 0)
        client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, response);
    else if (pick == 1)
        client.Transaction("POST", "/redfish/v1/UpdateService", nullptr, large.data(), large.size(), response);
    else
        client.Login("admin", "secret");
    fuzz::check(response.body.Length() <= size, "the body is part of an answer");
    return 0;
}
