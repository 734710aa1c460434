#pragma once

#include "httpheaders.h"
#include "talrixstring.h"

#include <cstddef>
#include <cstdint>

class VeskChannel;
struct CREDENTIALS;

namespace redfish {

class Transport;

struct Request {
    talrix::String method;
    talrix::String path;
    talrix::HttpHeaders headers;
    talrix::String body;
};

struct Response {
    int32_t status = 0;
    talrix::String statusText;
    talrix::HttpHeaders headers;
    talrix::String body;
    int32_t result = 0;

    void Clear();
};

// Client of the controller's Redfish service: one session, default headers and
// one owned transport. Results are library result codes.
class Client
{
public:
    explicit Client(const char *serverName = nullptr);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // "vesk:" or "local:" (any case): the local transport on a channel of its own;
    // "vnic:" or a URL: HTTPS (-6 when there is no virtual interface).
    int SetServerName(const char *name);
    // The local transport on the caller's holder, which stays the caller's.
    int UseLocalServer(VeskChannel *holder);
    int Login(const CREDENTIALS *credentials);
    int Login(const char *userName, const char *password);
    int Logout();
    // Adopts a session opened elsewhere without sending anything; it is not logged out here.
    // 0, -11 no transport, -4 already in a session, -2 an empty token or Location.
    int UseSessionToken(const char *token, const char *location);
    void Reset();
    // Body and length go together: both given or neither.
    int Transaction(const char *method, const char *path, const talrix::HttpHeaders *extraHeaders, const char *body,
                    size_t length, Response &response);
    int Transaction(Request &request, Response &response);

    int LastError() const { return m_lastError; }
    const talrix::String &AuthToken() const { return m_authToken; }
    const talrix::String &Location() const { return m_location; }
    bool ODataSuppressed() const { return m_odataSuppressed; }
    void SetODataSuppressed(bool suppressed) { m_odataSuppressed = suppressed; }
    talrix::HttpHeaders &DefaultHeaders() { return m_defaultHeaders; }

    // For the transports.
    bool SecurityDisabled() const { return m_SecurityDisabled; }
    void SetAuthToken(const talrix::String &token, bool autoLogout);
    void ClearAuthToken() { m_authToken.Assign(""); }
    // Token and session path of a successful login answer.
    void TakeSession(const Response &response);
    void SetLocation(const talrix::String &location) { m_location = location; }

private:
    int attach(Transport *transport);
    void setSessionLocation(const talrix::String &location);

    int m_lastError = -1;
    talrix::String m_authToken;
    talrix::String m_location;
    bool m_SecurityDisabled = false;
    bool m_autoLogout = true;
    bool m_odataSuppressed = false;
    talrix::HttpHeaders m_defaultHeaders;
    Transport *m_transport = nullptr;
};

// The path of an absolute URL ("scheme://host/path" gives "/path"), or false.
bool PathOfAbsoluteUrl(const talrix::String &url, talrix::String &path);

} // namespace redfish
