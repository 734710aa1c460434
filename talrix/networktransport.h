#pragma once

#include "httpclient.h"
#include "redfishtransport.h"

#include <cstdint>

namespace redfish {

// HTTPS to a URL or to the controller's virtual network interface, with a
// login by client certificate presented in the TLS connection.
class NetworkTransport : public Transport
{
public:
    // The client is opened on the URL at once; a failure shows in Probe.
    NetworkTransport(Client &client, const char *url);

    int Login() override;
    bool Probe() override;
    int Transaction(const Request &request, Response &response) override;

private:
    talrix::HttpClient m_http;
    int m_result;
    bool m_opened;
};

// The virtual interface's URL: its port only when neither 0 nor 443.
talrix::String VnicUrl(const talrix::String &address, uint16_t port);
// The https URL of a server name that is not a local form: "vnic:" gives the
// virtual interface's address; any URL loses its credentials. False without an interface.
bool NetworkUrl(const char *name, talrix::String &url);
// A session's Location with its last path segment in lower case.
void LowerLastSegment(talrix::String &location);

} // namespace redfish
