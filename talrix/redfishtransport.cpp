/*
 * Supplies the session handling shared by the transports: it keeps the credentials, turns them
 * into a login request or an adopted token, and closes the session by deleting its path. Requests
 * go out through the client, which adds its headers and then calls the virtual Transaction of the
 * concrete transport. UseCredentials has to come before Login, which acts on the stored credential
 * type. The base Transaction sends nothing, so a usable transport must override it.
 */
#include "redfishtransport.h"

#include "obscure.h"
#include "redfishclient.h"
#include "talrixrc.h"

namespace redfish {

namespace {

// JSON string contents: quotation mark, reverse solidus and control characters escaped.
void appendJsonText(talrix::String &out, const char *text)
{
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; ++c) {
        if (*c == '"' || *c == '\\')
            out.Append('\\').Append(char(*c));
        else if (*c < 0x20)
            out.AppendFormat("\\u%04x", *c);
        else
            out.Append(char(*c));
    }
}

void wipe(talrix::String &text)
{
    // Writing through a volatile pointer keeps the compiler from dropping the stores as dead.
    volatile char *bytes = const_cast<char *>(text.Text());
    for (uint32_t i = 0; i < text.Length(); ++i)
        bytes[i] = 0;
}

} // namespace

Transport::Transport(Client &client) : m_client(client) {}

Transport::~Transport()
{
    VeskFreeCredentials(&m_credentials);
}

int Transport::UseCredentials(const CREDENTIALS *credentials)
{
    // Frees the previous set first, since the next call fills the same record.
    VeskFreeCredentials(&m_credentials);
    return ProcessCredentials(credentials, &m_credentials);
}

int Transport::Login()
{
    switch (m_credentials.type) {
    case VESK_CredentialType_None:
        return TALRIX_RC_Success;
    case VESK_CredentialType_ObscuredUserAndPassword: {
        char *user = nullptr;
        char *password = nullptr;
        // With security disabled both pointers stay null and the login is sent with two empty
        // strings.
        if (!m_client.SecurityDisabled()) {
            user = talrix::RevealText(m_credentials.userName);
            password = talrix::RevealText(m_credentials.password);
            if (!user || !password) {
                // One of the two may have been revealed although the other failed, so both are
                // wiped.
                talrix::WipeText(user);
                talrix::WipeText(password);
                return TALRIX_RC_AccessDenied;
            }
        }
        talrix::String body;
        body.Append("{\"UserName\":\"");
        appendJsonText(body, user ? user : "");
        body.Append("\",\"Password\":\"");
        appendJsonText(body, password ? password : "");
        body.Append("\"}");
        talrix::WipeText(user);
        talrix::WipeText(password);
        Response response;
        int result = m_client.Transaction("POST", "/redfish/v1/SessionService/Sessions/", nullptr, body.Text(),
                                          body.Length(), response);
        // The body holds the password in clear text, so it is overwritten as soon as the
        // transaction returns.
        wipe(body);
        m_client.TakeSession(response);
        return result;
    }
    case VESK_CredentialType_SessionToken:
        if (!m_credentials.token[0])
            return TALRIX_RC_NotSupported;
        // The token belongs to a session opened elsewhere, hence no automatic logout.
        m_client.SetAuthToken(talrix::String(m_credentials.token), false);
        return TALRIX_RC_Success;
    default: // certificates: only over the network
        return TALRIX_RC_NotSupported;
    }
}

int Transport::Logout()
{
    if (!m_client.AuthToken().Length())
        return TALRIX_RC_Success;
    // Without a session path there is nothing to address the DELETE to, as with a bare token.
    if (!m_client.Location().Length())
        return TALRIX_RC_NotSupported;
    Response response;
    talrix::String location = m_client.Location();
    return m_client.Transaction("DELETE", location.Text(), nullptr, nullptr, 0, response);
}

int Transport::Transaction(const Request &, Response &)
{
    return TALRIX_RC_NotSupported;
}

} // namespace redfish
