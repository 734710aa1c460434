// The Redfish tunnel through the BLOB store: the first byte picks a small request (sent in
// the packet) or a large one (sent as an object), the rest is the controller's answers. An
// answer that arrives is then read as an HTTP answer.
#include "fuzzsupport.h"
#include "localtransport.h"
#include "ostrelblob.h"
#include "redfishclient.h"
#include "standindevice.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string small = "GET /redfish/v1/ HTTP/1.1\r\nHost: local\r\n\r\n";
    static const std::string large = "POST /redfish/v1/UpdateService HTTP/1.1\r\nContent-Length: 9000\r\n\r\n" +
                                     std::string(9000, 'x');
    fuzz::Input input(data, size);
    const std::string &request = input.byte() & 1 ? large : small;
    talrix::Buffer out;
    VeskChannel &channel = standin::Serve(input.rest(), input.left());
    if (Ostrel::BLOB::Redfish(&channel, request.data(), uint32_t(request.size()), out) == Ostrel::BLOB::STATUS_OK) {
        redfish::Response response;
        redfish::LocalTransport::ParseHttpResponse(out.Data(), size_t(out.Length()), response);
    }
    return 0;
}
