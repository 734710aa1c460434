#pragma once

#include "credentials.h"

namespace redfish {

class Client;
struct Request;
struct Response;

// How a client reaches the Redfish service; the client owns one.
class Transport
{
public:
    explicit Transport(Client &client);
    virtual ~Transport();
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    // Stores the credentials in their kept (obscured) form.
    virtual int UseCredentials(const CREDENTIALS *credentials);
    virtual int Login();
    virtual int Logout();
    virtual bool Probe() { return false; }
    virtual int Transaction(const Request &request, Response &response);

protected:
    Client &m_client;
    CREDENTIALS m_credentials = {};
};

} // namespace redfish
