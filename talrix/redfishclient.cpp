/*
 * Runs a Redfish session over one owned transport, which is picked by server name or by a caller's
 * channel and then stays until Reset or destruction. Login and logout are delegated to that
 * transport, whose base version comes back through Transaction to send its own POST or DELETE. A
 * successful login leaves a token and a session path here, and later transactions add the token to
 * their headers. Results are kept in m_lastError, but several early argument and connection checks
 * return their code without storing it.
 */
#include "redfishclient.h"

#include "credentials.h"
#include "localtransport.h"
#include "networktransport.h"
#include "talrixrc.h"
#include "vesksec.h"

#include <cstring>
#include <strings.h>

namespace redfish {

void Response::Clear()
{
    status = 0;
    statusText.Assign("");
    headers.Clear();
    body.Assign("");
    result = 0;
}

bool PathOfAbsoluteUrl(const talrix::String &url, talrix::String &path)
{
    uint32_t first = url.FindFirstOf("/");
    // A relative path such as "/a/b" fails here, because its first slash is not doubled. The
    // length test precedes the read of the next character.
    if (first == talrix::String::npos || first + 1 >= url.Length() || url.Text()[first + 1] != '/')
        return false;
    uint32_t third = url.FindFirstOf("/", first + 2);
    if (third == talrix::String::npos)
        return false;
    path = talrix::String(url, third, url.Length() - third);
    return true;
}

Client::Client(const char *serverName)
{
    if (serverName)
        SetServerName(serverName);
}

Client::~Client()
{
    // Logging out needs the transport, so it comes before the delete. A session adopted with a
    // token has m_autoLogout false and is left open.
    if (m_autoLogout)
        Logout();
    delete m_transport;
}

// Takes ownership without freeing an earlier transport, so callers must first have checked that
// m_transport is null.
int Client::attach(Transport *transport)
{
    m_transport = transport;
    m_lastError = TALRIX_RC_Success;
    return m_lastError;
}

int Client::SetServerName(const char *name)
{
    if (m_transport)
        return TALRIX_RC_NotSupported;
    if (!name || !*name)
        return TALRIX_RC_InvalidParameter;
    if (!strcasecmp(name, "local:") || !strcasecmp(name, "vesk:"))
        return attach(new LocalTransport(*this, nullptr));
    talrix::String url;
    if (!NetworkUrl(name, url))
        return m_lastError = TALRIX_RC_InvalidServerName;
    return attach(new NetworkTransport(*this, url.Text()));
}

int Client::UseLocalServer(VeskChannel *holder)
{
    if (m_transport)
        return TALRIX_RC_NotSupported;
    if (!holder)
        return TALRIX_RC_InvalidParameter;
    return attach(new LocalTransport(*this, holder));
}

// The chain stops at the first failed condition, and the transport's login runs only once it has
// accepted the credentials. A client that already holds a token must log out first.
int Client::Login(const CREDENTIALS *credentials)
{
    int result;
    if (!m_transport)
        result = TALRIX_RC_NotConnected;
    else if (m_authToken.Length())
        result = TALRIX_RC_NotSupported;
    else if (!credentials)
        result = TALRIX_RC_InvalidParameter;
    else if ((result = m_transport->UseCredentials(credentials)) == TALRIX_RC_Success)
        result = m_transport->Login();
    m_lastError = result;
    return result;
}

int Client::Login(const char *userName, const char *password)
{
    if (!m_transport)
        return TALRIX_RC_NotConnected;
    if (m_authToken.Length())
        return TALRIX_RC_NotSupported;
    m_SecurityDisabled = VeskIsSecurityDisabled() != 0;
    // With security disabled, missing names and passwords are accepted and become empty strings
    // below. Otherwise the user name must not be empty, while the password may be empty but not
    // null.
    if (!m_SecurityDisabled && !(userName && *userName && password))
        return TALRIX_RC_InvalidParameter;
    CREDENTIALS record = {};
    record.type = VESK_CredentialType_UserAndPassword;
    record.userName = const_cast<char *>(userName ? userName : "");
    record.password = const_cast<char *>(password ? password : "");
    return Login(&record);
}

int Client::Logout()
{
    if (!m_transport)
        return TALRIX_RC_NotConnected;
    int result = m_transport->Logout();
    // The session is forgotten whatever the transport answered, so a failed logout does not block
    // the next login.
    m_authToken.Assign("");
    m_location.Assign("");
    m_lastError = result;
    return result;
}

int Client::UseSessionToken(const char *token, const char *location)
{
    int result = TALRIX_RC_Success;
    if (!m_transport)
        result = TALRIX_RC_NotConnected;
    else if (m_authToken.Length())
        result = TALRIX_RC_NotSupported;
    else if (!token || !*token || (location && !*location))
        result = TALRIX_RC_InvalidParameter;
    else {
        SetAuthToken(talrix::String(token), false);
        setSessionLocation(talrix::String::View(location));
    }
    m_lastError = result;
    return result;
}

void Client::Reset()
{
    // Must run while the transport and default headers still exist, since it may send a request.
    // Once the transport pointer is null, a new server can be chosen.
    Logout();
    delete m_transport;
    m_transport = nullptr;
    m_defaultHeaders.Clear();
    m_lastError = -1;
    m_SecurityDisabled = false;
    m_autoLogout = true;
    m_odataSuppressed = false;
}

void Client::SetAuthToken(const talrix::String &token, bool autoLogout)
{
    m_authToken = token;
    m_autoLogout = autoLogout;
}

// Transport::Login calls this without looking at its result, so the check for success has to be
// here; a refused login then leaves token and path as they were.
void Client::TakeSession(const Response &response)
{
    if (response.result != TALRIX_RC_Success)
        return;
    talrix::String token = response.headers.GetValue("X-Auth-Token");
    if (token.Length())
        m_authToken = token;
    setSessionLocation(response.headers.GetValue("Location"));
}

void Client::setSessionLocation(const talrix::String &location)
{
    // An absolute URL is kept as its path.
    if (location.Length() && !PathOfAbsoluteUrl(location, m_location))
        m_location = location;
}

int Client::Transaction(const char *method, const char *path, const talrix::HttpHeaders *extraHeaders,
                        const char *body, size_t length, Response &response)
{
    if (!m_transport)
        return TALRIX_RC_NotConnected;
    if (!method || !*method || !path || !*path || (body == nullptr) != (length == 0))
        return TALRIX_RC_InvalidParameter;
    Request request;
    request.method.Assign(method);
    request.path.Assign(path);
    request.headers = m_defaultHeaders;
    if (extraHeaders)
        request.headers.SetAll(*extraHeaders, true);
    if (body) {
        request.body.Assign(body, length);
        // Must be decided before the JSON type is set further down, or every body would count as
        // typed.
        bool typed = request.headers.Find("Content-Type") != request.headers.end() ||
                     request.headers.Find("Content-Encoding") != request.headers.end();
        // Bare line feeds become CR LF only in an untyped body without any carriage return, so
        // existing CR LF pairs are not doubled. "a\nb" grows from 3 to 4 bytes.
        if (!typed && std::memchr(body, '\n', length) && !std::memchr(body, '\r', length)) {
            talrix::String converted;
            // Twice the length covers the worst case, a body made up of line feeds alone.
            converted.Reserve(uint32_t(length * 2), false);
            for (size_t i = 0; i < length; ++i) {
                if (body[i] == '\n')
                    converted.Append('\r');
                converted.Append(body[i]);
            }
            request.body = converted;
        }
        request.headers.Set("Content-Type", "application/json", false);
        talrix::String contentLength;
        // Counted from request.body after the conversion, not from the length argument, which may
        // be smaller by then.
        contentLength.Format("%u", request.body.Length());
        request.headers.Set("Content-Length", contentLength.Text(), true);
    }
    return Transaction(request, response);
}

int Client::Transaction(Request &request, Response &response)
{
    if (!m_transport)
        return TALRIX_RC_NotConnected;
    if (m_authToken.Length())
        request.headers.Set("X-Auth-Token", m_authToken.Text(), true);
    if (!m_odataSuppressed)
        request.headers.Set("OData-Version", "4.0", true);
    // A failed transaction must not leave an earlier answer behind.
    response.Clear();
    response.result = m_transport->Transaction(request, response);
    talrix::String redirect;
    // Only a 308 with an absolute Location is followed, and only once. The host part is dropped,
    // so the same method and body go to the new path over the same transport; a second 308 ends as
    // an HTTP error below.
    if (response.result == TALRIX_RC_Success && response.status == 308 &&
        PathOfAbsoluteUrl(response.headers.GetValue("Location"), redirect)) {
        request.path = redirect;
        response.Clear();
        response.result = m_transport->Transaction(request, response);
        if (response.result != TALRIX_RC_Success) {
            m_lastError = response.result;
            return response.result;
        }
    }
    // The transport reports success for any answer it received, so a status outside 200 to 299 is
    // turned into an error here. The response keeps its status and body for the caller.
    if (response.result == TALRIX_RC_Success && (response.status < 200 || response.status > 299))
        response.result = TALRIX_RC_HttpErrorStatus;
    m_lastError = response.result;
    return response.result;
}

} // namespace redfish
