/*
 * Sends requests over HTTPS through one HttpClient and prepares the URLs it can be opened on. The
 * constructor opens its URL at once and Probe only reports that outcome, while Transaction sends a
 * request and, if that worked, receives the answer. Login with a public key goes through the
 * client's own Transaction with the certificate in place; other credential types use the base
 * class.
 */
#include "networktransport.h"

#include "debuglog.h"
#include "redfishclient.h"
#include "talrixrc.h"
#include "url.h"
#include "vnic.h"

#include <strings.h>

namespace redfish {

talrix::String VnicUrl(const talrix::String &address, uint16_t port)
{
    talrix::String url("https://");
    url.Append(address);
    if (port != 0 && port != 443)
        url.AppendFormat(":%u", unsigned(port));
    return url;
}

bool NetworkUrl(const char *name, talrix::String &url)
{
    talrix::String text(name);
    if (!strcasecmp(name, "vnic:")) {
        talrix::String address = Ostrel::VNIC::GetAddress();
        if (!address.Length())
            return false;
        text = VnicUrl(address, Ostrel::VNIC::GetPort());
    }
    talrix::Url parts;
    if (!talrix::ParseUrl(parts, text.Text())) {
        url = text; // left for the client's open to refuse
        return true;
    }
    // An http URL becomes https too; user and password are blanked before formatting, so neither
    // reaches the result.
    parts.scheme.Assign("https");
    parts.user.Assign("");
    parts.password.Assign("");
    url = talrix::FormatUrl(parts);
    return true;
}

void LowerLastSegment(talrix::String &location)
{
    // With "/Sessions/AB/" the last slash, at 12, ends the text, so the search resumes at 11 and
    // finds 9: "/ab/" is lowered. A text whose only slash is at 0 stays as it is.
    uint32_t slash = location.FindLastOf("/");
    if (slash != talrix::String::npos && slash + 1 == location.Length() && slash > 0)
        slash = location.FindLastOf("/", slash - 1);
    if (slash == talrix::String::npos || slash == 0)
        return;
    talrix::String lowered(location.Text(), location.Length());
    talrix::ToLower(const_cast<char *>(lowered.Text()) + slash);
    location = lowered;
}

NetworkTransport::NetworkTransport(Client &client, const char *url) : Transport(client)
{
    m_result = m_http.Open(url);
    m_opened = m_result == TALRIX_RC_Success;
    if (!m_opened)
        // Not the URL: it may carry credentials, and one that does not parse keeps them.
        TALRIX_TRACE(TALRIX_DBG_ERROR, "NetworkTransport: Can't open the server's URL (%d)\n", m_result);
}

bool NetworkTransport::Probe()
{
    return m_opened;
}

int NetworkTransport::Login()
{
    if (m_credentials.type != VESK_CredentialType_PublicKey)
        return Transport::Login();
    // The certificate must be set before the GET, and type None replaces it afterwards, whatever
    // the result.
    m_http.UseCredentials(&m_credentials);
    Response response;
    int result = m_client.Transaction("GET", "/html/login_cert.html", nullptr, nullptr, 0, response);
    m_client.TakeSession(response);
    CREDENTIALS none = {};
    none.type = VESK_CredentialType_None;
    m_http.UseCredentials(&none);
    talrix::String location = m_client.Location();
    LowerLastSegment(location);
    m_client.SetLocation(location);
    return result;
}

int NetworkTransport::Transaction(const Request &request, Response &response)
{
    m_result = m_http.SendRequest(request);
    if (m_result == TALRIX_RC_Success)
        m_result = m_http.ReceiveResponse(response);
    return response.result = m_result;
}

} // namespace redfish
