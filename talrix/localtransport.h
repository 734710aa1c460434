#pragma once

#include "redfishtransport.h"
#include "veskchannel.h"

#include <cstddef>
#include <cstdint>

namespace redfish {

// Channel result code to library result code.
int TranslateChannelError(int channelResult);

// HTTP/1.1 through the controller's BLOB store over a host channel. Holds one
// initialisation of the channel module for its life.
class LocalTransport : public Transport
{
public:
    // A null holder: a channel of the transport's own, created on first use.
    LocalTransport(Client &client, VeskChannel *lentHolder);
    ~LocalTransport() override;

    int UseCredentials(const CREDENTIALS *credentials) override;
    int Login() override;
    int Logout() override;
    bool Probe() override;
    int Transaction(const Request &request, Response &response) override;

    static void ParseHttpResponse(const uint8_t *answer, size_t length, Response &response);

private:
    bool reconnect();
    // False when the channel's token cannot be sent as a header.
    bool offerSessionToken();

    VeskChannel m_own;
    VeskChannel *m_active;
    bool m_tokenOffered = false;
};

} // namespace redfish
